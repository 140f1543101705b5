#pragma once

#include "OrvaneDomain/Voice/SpeechServices.h"

namespace orvane::platform {

// The default audio input (Qt Multimedia's QAudioSource, PulseAudio on
// Linux) read on a capture thread of its own, every 1024 frames handed to
// the tap as 16 kHz mono. No input device counts as an input of zero
// channels.
class QtMicrophone final : public speech::Microphone {
public:
    std::unique_ptr<speech::AudioEngine> makeAudioEngine() override;
};

} // namespace orvane::platform
