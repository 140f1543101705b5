#pragma once

#include "OrvaneDomain/Voice/SpeechServices.h"

namespace orvane::platform {

// The desktop program's speech: PocketSphinx (none without its model
// files), the default audio input and Qt TextToSpeech.
speech::SpeechServices linuxSpeechServices();

} // namespace orvane::platform
