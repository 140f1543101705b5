/*
 * Fills one bundle with a recognizer, a microphone and a synthesizer; the recognizer is null when
 * create() finds no model files, so callers have to check for that.
 */
#include "PlatformDesktop/Speech/LinuxSpeechServices.h"

#include "PlatformDesktop/Speech/PocketSphinxRecognizer.h"
#include "PlatformDesktop/Speech/QtMicrophone.h"
#include "PlatformDesktop/Speech/QtSpeechSynthesizer.h"

namespace orvane::platform {

speech::SpeechServices linuxSpeechServices()
{
    speech::SpeechServices services;
    services.recognizer = PocketSphinxRecognizer::create();
    services.microphone = std::make_unique<QtMicrophone>();
    services.synthesizer = std::make_unique<QtSpeechSynthesizer>();
    return services;
}

} // namespace orvane::platform
