/*
 * Backs the switches of a settings page with the personal-data gate and keeps no copy of an
 * answer: reads ask the gate, and a write goes to it before one shared signal makes all three
 * switches read again.
 */
#include "OrvaneUI/PersonalData/PersonalDataAccessModel.h"

#include <QQmlEngine>

namespace orvane::ui {

PersonalDataAccessModel *PersonalDataAccessModel::instance()
{
    static PersonalDataAccessModel *model = new PersonalDataAccessModel;
    return model;
}

PersonalDataAccessModel *PersonalDataAccessModel::create(QQmlEngine *, QJSEngine *)
{
    PersonalDataAccessModel *model = instance();
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

void PersonalDataAccessModel::open()
{
    emit instance()->openRequested();
}

bool PersonalDataAccessModel::allowed(PersonalDataStore store)
{
    // Whether the store answers is not this page's question: it shows the
    // user's own answer.
    return PersonalDataAccess::authorizationStatus(store, true) == PersonalDataAccess::authorized;
}

void PersonalDataAccessModel::setAllowed(PersonalDataStore store, bool on)
{
    // A store with any status other than authorized already counts as off, so setting it to false
    // returns here and stores nothing.
    if (allowed(store) == on)
        return;
    PersonalDataAccess::setAccess(store, on);
    emit accessChanged();
}

} // namespace orvane::ui
