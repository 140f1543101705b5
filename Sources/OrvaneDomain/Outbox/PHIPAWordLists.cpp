// The two fixed word lists of the health-information scanner.

#include "OrvaneDomain/Outbox/PHIPAScanner.h"

namespace orvane {

namespace {

QStringList fromLatin1(std::initializer_list<const char *> words)
{
    QStringList list;
    list.reserve(qsizetype(words.size()));
    for (const char *word : words)
        list.append(QString::fromLatin1(word));
    return list;
}

} // namespace

// Generic names, lower case. Several names are parts of others ("estradiol"
// in "ethinyl estradiol"); each entry is looked for on its own.
const QStringList &PHIPAScanner::medicationNames()
{
    static const QStringList names = fromLatin1({
        "acetaminophen", "adderall", "advair", "albuterol", "alendronate", "allopurinol", "alprazolam",
        "amiodarone", "amitriptyline", "amlodipine", "amoxicillin", "amphetamine", "anastrozole", "apixaban",
        "aripiprazole", "aspirin", "atenolol", "atorvastatin", "azithromycin", "baclofen", "benazepril",
        "bisoprolol", "budesonide", "buprenorphine", "bupropion", "buspirone", "carbamazepine", "carbidopa",
        "carisoprodol", "carvedilol", "cefdinir", "cephalexin", "cetirizine", "ciprofloxacin", "citalopram",
        "clindamycin", "clobetasol", "clonazepam", "clonidine", "clopidogrel", "colchicine", "cyclobenzaprine",
        "dabigatran", "dapagliflozin", "diazepam", "diclofenac", "digoxin", "diltiazem", "divalproex",
        "donepezil", "doxazosin", "doxycycline", "duloxetine", "dulaglutide", "enalapril", "empagliflozin",
        "escitalopram", "esomeprazole", "estradiol", "ethinyl estradiol", "ezetimibe", "famotidine",
        "fentanyl", "ferrous sulfate", "finasteride", "fluconazole", "fluoxetine", "fluticasone",
        "fluvoxamine", "furosemide", "gabapentin", "glimepiride", "glipizide", "glyburide", "guanfacine",
        "hydralazine", "hydrochlorothiazide", "hydrocodone", "hydrocortisone", "hydroxychloroquine",
        "hydroxyzine", "ibuprofen", "insulin", "irbesartan", "isosorbide", "ketoconazole", "labetalol",
        "lactulose", "lamotrigine", "lansoprazole", "latanoprost", "levetiracetam", "levofloxacin",
        "levothyroxine", "linagliptin", "lisinopril", "lithium", "loperamide", "loratadine", "lorazepam",
        "losartan", "lovastatin", "lurbinectedin", "medroxyprogesterone", "meloxicam", "memantine",
        "metformin", "methadone", "methocarbamol", "methotrexate", "methylphenidate", "metoclopramide",
        "metoprolol", "metronidazole", "mirtazapine", "mometasone", "montelukast", "morphine", "nabumetone",
        "naltrexone", "naproxen", "nifedipine", "nitrofurantoin", "nitroglycerin", "norethindrone",
        "nortriptyline", "olanzapine", "omeprazole", "ondansetron", "oseltamivir", "oxcarbazepine",
        "oxybutynin", "oxycodone", "pantoprazole", "paroxetine", "penicillin", "phenytoin", "pioglitazone",
        "potassium chloride", "pravastatin", "prednisone", "pregabalin", "primidone", "progesterone",
        "promethazine", "propranolol", "quetiapine", "quinapril", "rabeprazole", "raloxifene", "ramipril",
        "ranitidine", "rivaroxaban", "rizatriptan", "ropinirole", "rosuvastatin", "sacubitril", "semaglutide",
        "sertraline", "sildenafil", "simvastatin", "sitagliptin", "spironolactone", "sulfamethoxazole",
        "sumatriptan", "tadalafil", "tamsulosin", "telmisartan", "temazepam", "tiotropium", "tizanidine",
        "topiramate", "tramadol", "trazodone", "triamcinolone", "trimethoprim", "valacyclovir", "valsartan",
        "venlafaxine", "verapamil", "warfarin", "zolpidem",
    });
    return names;
}

// Words whose presence anywhere in a text, even inside another word ("lab"
// in "label"), mark it as medical.
const QStringList &PHIPAScanner::medicalContextTerms()
{
    static const QStringList terms = fromLatin1({
        "patient", "diagnosis", "treatment", "prescription", "clinic", "hospital", "physician", "doctor",
        "nurse", "medical", "health", "lab", "pathology", "radiology", "pharmacy", "referral", "discharge",
        "admission", "surgical", "biopsy", "prognosis", "therapy", "medication", "dosage", "specimen",
        "oncology", "cardiology", "neurology", "orthopedic", "pediatric",
    });
    return terms;
}

} // namespace orvane
