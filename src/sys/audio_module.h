// The script face of sound: the global `audio`, a map of native functions
// over clips, playbacks and recordings, which reach scripts as handles of
// the kinds "audio_clip", "audio_playback" and "audio_recording".
#pragma once

namespace ovex::userland::velth {

class Vm;

// Sets the global `audio` (replacing any earlier value). devices, play and
// record also need the Vm's device permission.
void install_audio_module(Vm& vm);

}  // namespace ovex::userland::velth
