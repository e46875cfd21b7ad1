/*
 * Turns script calls into operations on Sound, SoundPlayback and SoundRecording, and their results
 * into script values. Each native checks its arguments, calls the media layer and wraps the
 * outcome; a failure puts its text in err and returns nil. Media objects travel as handles, a kind
 * string plus a type-erased shared pointer, and the kind is checked before the pointer is cast
 * back. Playing and recording run on threads of their own, so scripts follow them through status.
 * The installer publishes every function whatever the device permission, which is tested on each
 * call that needs it.
 */
#include "sys/audio_module.h"

#include <cmath>

#include "core/files.h"
#include "core/vm/vm.h"
#include "hal/startup_code.h"
#include "sys/audio_playback.h"

namespace ovex::userland::velth {

namespace {

using media::Sound;
using media::SoundPlayback;
using media::SoundPtr;
using media::SoundRecording;

// These constants both tag a handle when it is made and test it in payload_of, so a new kind needs
// one shared constant used on both sides.
const char* const kClip = "audio_clip";
const char* const kPlayback = "audio_playback";
const char* const kRecording = "audio_recording";
const char* const kNoDevices = "audio: this host has not enabled device access";

// Returns nil so that a native can set the error and leave in one statement.
Value fail(std::string& err, std::string message) {
    err = std::move(message);
    return make_nil();
}

// The payload loses its static type here, and kind is the only record of it. The pointer passed in
// has to point at the type that readers of this kind cast to.
Value handle(const char* kind, std::shared_ptr<void> payload) {
    return make_object_value(ValueTag::Handle, std::make_shared<ExternObj>(kind, std::move(payload)));
}

// Constness is dropped only because a handle stores a plain void pointer; want_clip hands the clip
// out as const again.
Value clip_handle(SoundPtr clip) { return handle(kClip, std::const_pointer_cast<Sound>(std::move(clip))); }

// Holds a playback for its handles. When the last handle goes the
// playback is handed to SoundPlayback::release, which lets a clip that is
// playing once through finish instead of cutting it off.
struct PlaybackHold {
    std::shared_ptr<SoundPlayback> playback;
    ~PlaybackHold() { SoundPlayback::release(std::move(playback)); }
};

// The handle's pointer shares ownership of the hold but points at the SoundPlayback. want_playback
// can therefore cast the payload directly, while the last handle to go destroys the hold and so
// runs release(). raw has to be read before p is moved from.
Value playback_handle(std::shared_ptr<SoundPlayback> p) {
    auto hold = std::make_shared<PlaybackHold>();
    SoundPlayback* raw = p.get();
    hold->playback = std::move(p);
    return handle(kPlayback, std::shared_ptr<void>(hold, raw));
}

// The payload of a handle of `kind`, or null.
void* payload_of(const Value& v, const char* kind) {
    ExternObj* e = v.extern_obj();
    if (!e || e->kind_name != kind || !e->payload) return nullptr;
    return e->payload.get();
}

// On success out shares ownership with the handle, so the clip stays alive even if the script
// drops the handle, for instance while it is playing.
bool want_clip(const Value& v, SoundPtr& out, std::string& err) {
    ExternObj* e = v.extern_obj();
    if (!payload_of(v, kClip)) {
        err = std::string("audio: expected ") + kClip;
        return false;
    }
    // e is known to be non-null here, since payload_of has already accepted the value.
    out = SoundPtr(e->payload, static_cast<const Sound*>(e->payload.get()));
    return true;
}

// The pointer is borrowed: it stays valid only as long as a handle to the playback lives, which
// the caller's args ensure during a call.
SoundPlayback* want_playback(const Value& v, std::string& err) {
    auto* p = static_cast<SoundPlayback*>(payload_of(v, kPlayback));
    if (!p) err = std::string("audio: expected ") + kPlayback;
    return p;
}

// The fallback is used only when the argument was left out. One that is present but not a number
// is an error, as are infinities and NaN.
bool number_arg(const std::vector<Value>& args, std::size_t pos, double fallback, double& out, std::string& err) {
    if (pos >= args.size()) {
        out = fallback;
        return true;
    }
    const Value& v = args[pos];
    // Turning a non-number into NAN lets the finite check below reject both cases with one
    // message.
    out = v.is_number() ? v.to_real() : NAN;
    if (!std::isfinite(out)) {
        err = "audio: expected a finite number";
        return false;
    }
    return true;
}

bool rate_arg(const std::vector<Value>& args, std::size_t pos, std::uint32_t& out, std::string& err) {
    double d = 0;
    if (!number_arg(args, pos, 44100, d, err)) return false;
    // A fraction is refused, not rounded: 44100.5 differs from its floor, 44100. The range test
    // comes before the cast, so the value is known to fit 32 bits.
    if (d != std::floor(d) || d < Sound::kMinRate || d > Sound::kMaxRate) {
        err = "audio: sample rate must be an integer from 8000 to 192000";
        return false;
    }
    out = static_cast<std::uint32_t>(d);
    return true;
}

// Playbacks and recordings share this shape. SoundRecording::status() does not set
// submitted_frames or loop, so for a recording these show the defaults of SoundStatus.
Value status_map(const media::SoundStatus& s) {
    auto m = new_map();
    m->set("state", make_string(s.state));
    m->set("error", make_string(s.error));
    m->set("frames", make_int(static_cast<int64_t>(s.frames)));
    m->set("submitted_frames", make_int(static_cast<int64_t>(s.submitted_frames)));
    m->set("sample_rate", make_int(s.sample_rate));
    m->set("loop", make_bool(s.loop));
    return make_map_value(m);
}

Value clip_result(Result<SoundPtr> r, std::string& err) {
    if (!r.ok) return fail(err, r.error.message);
    return clip_handle(std::move(r.value()));
}

Value bi_devices(Vm& vm, std::vector<Value>&, std::string& err) {
    // The permission is tested before the host is asked for its devices.
    if (!vm.devices_enabled) return fail(err, kNoDevices);
    auto list = media::audio_devices();
    if (!list.ok) return fail(err, list.error.message);
    std::vector<Value> items;
    for (const auto& d : list.value()) {
        auto m = new_map();
        m->set("id", make_string(d.id));
        m->set("name", make_string(d.name));
        m->set("input", make_bool(d.input));
        m->set("is_default", make_bool(d.is_default));
        m->set("channels", make_int(d.channels));
        m->set("sample_rate", make_int(d.sample_rate));
        items.push_back(make_map_value(m));
    }
    return make_list(std::move(items));
}

Value bi_tone(Vm&, std::vector<Value>& args, std::string& err) {
    double hz = 0, seconds = 0, volume = 0;
    std::uint32_t rate = 0;
    // The tests run left to right and stop at the first bad argument, whose message is kept.
    // Left-out arguments give volume 0.2 and rate 44100; the zero fallbacks for hz and seconds are
    // not reached, as the table asks for at least two arguments.
    if (!number_arg(args, 0, 0, hz, err) || !number_arg(args, 1, 0, seconds, err) ||
        !number_arg(args, 2, 0.2, volume, err) || !rate_arg(args, 3, rate, err))
        return make_nil();
    return clip_result(Sound::tone(hz, seconds, volume, rate), err);
}

Value bi_decode(Vm&, std::vector<Value>& args, std::string& err) {
    const Value& v = args[0];
    if (v.tag == ValueTag::Bytes) {
        const auto& b = v.as_bytes();
        return clip_result(Sound::from_wav(b.data(), b.size()), err);
    }
    // A string is taken as raw bytes, so WAV data held in a string decodes the same way as a bytes
    // value.
    if (v.tag == ValueTag::String) {
        const std::string& s = v.as_string();
        return clip_result(Sound::from_wav(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), err);
    }
    return fail(err, "audio.decode: expected WAV bytes or a string");
}

Value bi_load(Vm& vm, std::vector<Value>& args, std::string& err) {
    // vm.files may be null, so it is tested before use; a missing file service and a path of the
    // wrong type share one message.
    if (!vm.files || args[0].tag != ValueTag::String)
        return fail(err, "audio.load: a path and file-enabled host are required");
    std::string bytes, why;
    if (!vm.files->read(args[0].as_string(), bytes, why)) return fail(err, why);
    return clip_result(Sound::from_wav(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), err);
}

Value bi_encode(Vm&, std::vector<Value>& args, std::string& err) {
    SoundPtr clip;
    if (!want_clip(args[0], clip, err)) return make_nil();
    return make_bytes(clip->to_wav());
}

Value bi_pcm(Vm&, std::vector<Value>& args, std::string& err) {
    SoundPtr clip;
    if (!want_clip(args[0], clip, err)) return make_nil();
    return make_bytes(clip->to_pcm());
}

Value bi_from_pcm(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::Bytes) return fail(err, "audio.from_pcm: expected mono s16le bytes");
    std::uint32_t rate = 0;
    if (!rate_arg(args, 1, rate, err)) return make_nil();
    const auto& b = args[0].as_bytes();
    return clip_result(Sound::from_pcm(b.data(), b.size(), rate), err);
}

Value bi_info(Vm&, std::vector<Value>& args, std::string& err) {
    SoundPtr clip;
    if (!want_clip(args[0], clip, err)) return make_nil();
    auto m = new_map();
    m->set("frames", make_int(static_cast<int64_t>(clip->samples.size())));
    m->set("sample_rate", make_int(clip->sample_rate));
    m->set("channels", make_int(1));
    m->set("format", make_string("s16le"));
    // Clips are mono, so samples and frames are the same count: 22050 samples at a rate of 44100
    // give 0.5 seconds. The cast keeps the division from being done in integers.
    m->set("seconds", make_real(static_cast<double>(clip->samples.size()) / clip->sample_rate));
    return make_map_value(m);
}

// The first element that is not a clip fails the whole call. An empty list is passed on, leaving
// the outcome to Sound::mix.
Value bi_mix(Vm&, std::vector<Value>& args, std::string& err) {
    if (args[0].tag != ValueTag::List) return fail(err, "audio.mix: expected a list of clips");
    std::vector<SoundPtr> clips;
    for (const Value& v : args[0].as_list()) {
        SoundPtr clip;
        if (!want_clip(v, clip, err)) return make_nil();
        clips.push_back(std::move(clip));
    }
    return clip_result(Sound::mix(clips), err);
}

// Starts the clip and returns at once with a handle. The clip is checked first, then the
// permission, then the options, so that order decides which error a script sees. Option keys other
// than loop and volume are ignored.
Value bi_play(Vm& vm, std::vector<Value>& args, std::string& err) {
    SoundPtr clip;
    if (!want_clip(args[0], clip, err)) return make_nil();
    if (!vm.devices_enabled) return fail(err, kNoDevices);
    bool loop = false;
    double volume = 1;
    if (args.size() > 1) {
        MapObj* options = args[1].map_obj();
        if (!options) return fail(err, "audio.play: options must be a map");
        if (const Value* l = options->find("loop")) {
            if (l->tag != ValueTag::Bool) return fail(err, "audio.play: loop must be a bool");
            loop = l->as_bool();
        }
        if (const Value* v = options->find("volume")) {
            if (!v->is_number()) return fail(err, "audio.play: volume must be a number");
            // Only the type is checked here; SoundPlayback::start rejects a volume outside 0..1.
            volume = v->to_real();
        }
    }
    auto p = SoundPlayback::start(std::move(clip), loop, volume);
    if (!p.ok) return fail(err, p.error.message);
    return playback_handle(std::move(p.value()));
}

// Asks for the stop without waiting for the playback thread, so a status read straight afterwards
// may still say "playing". Stopping a finished playback also returns true and leaves its state
// alone.
Value bi_stop(Vm&, std::vector<Value>& args, std::string& err) {
    SoundPlayback* p = want_playback(args[0], err);
    if (!p) return make_nil();
    p->stop();
    return make_bool(true);
}

Value bi_pause(Vm&, std::vector<Value>& args, std::string& err) {
    SoundPlayback* p = want_playback(args[0], err);
    if (!p) return make_nil();
    // Has no effect on a playback that has ended, though the script gets true in that case as
    // well.
    p->set_paused(true);
    return make_bool(true);
}

Value bi_resume(Vm&, std::vector<Value>& args, std::string& err) {
    SoundPlayback* p = want_playback(args[0], err);
    if (!p) return make_nil();
    p->set_paused(false);
    return make_bool(true);
}

// Returns as soon as the recording thread runs; the clip is fetched later through result. The
// handle owns the recording directly, without a hold like the one for playbacks, so dropping the
// last handle waits for the capture to end.
Value bi_record(Vm& vm, std::vector<Value>& args, std::string& err) {
    double seconds = 0;
    std::uint32_t rate = 0;
    if (!number_arg(args, 0, 0, seconds, err) || !rate_arg(args, 1, rate, err)) return make_nil();
    if (!vm.devices_enabled) return fail(err, kNoDevices);
    auto r = SoundRecording::start(seconds, rate);
    if (!r.ok) return fail(err, r.error.message);
    return handle(kRecording, std::shared_ptr<void>(std::move(r.value())));
}

// Fails while the recording is still running as well as after a failed one, so a script polls
// status until it reads "done" or "error".
Value bi_result(Vm&, std::vector<Value>& args, std::string& err) {
    auto* r = static_cast<SoundRecording*>(payload_of(args[0], kRecording));
    if (!r) return fail(err, std::string("audio: expected ") + kRecording);
    return clip_result(r->result(), err);
}

Value bi_status(Vm&, std::vector<Value>& args, std::string& err) {
    // payload_of returns null for another kind, so each kind can be tried in turn.
    if (auto* p = static_cast<SoundPlayback*>(payload_of(args[0], kPlayback))) return status_map(p->status());
    if (auto* r = static_cast<SoundRecording*>(payload_of(args[0], kRecording))) return status_map(r->status());
    return fail(err, "audio.status: expected a playback or recording handle");
}

// The argument limits go to the NativeObj. The natives read args[0] without checking the size, so
// min_args must cover each argument read that way.
struct Entry {
    const char* name;
    int32_t min_args;
    int32_t max_args;
    NativeFn fn;
};

const Entry kFunctions[] = {
    {"devices", 0, 0, bi_devices}, {"tone", 2, 4, bi_tone},     {"decode", 1, 1, bi_decode},
    {"load", 1, 1, bi_load},       {"encode", 1, 1, bi_encode}, {"pcm", 1, 1, bi_pcm},
    {"from_pcm", 2, 2, bi_from_pcm}, {"info", 1, 1, bi_info},   {"mix", 1, 1, bi_mix},
    {"play", 1, 2, bi_play},       {"stop", 1, 1, bi_stop},     {"pause", 1, 1, bi_pause},
    {"resume", 1, 1, bi_resume},   {"record", 1, 2, bi_record}, {"result", 1, 1, bi_result},
    {"status", 1, 1, bi_status},
};

}  // namespace

VELTH_STARTUP_CODE void install_audio_module(Vm& vm) {
    auto module = new_map();
    for (const Entry& f : kFunctions) {
        // The map key is the short name, while the native itself carries the full one: "play" in
        // the map is "audio.play".
        module->set(f.name, make_object_value(ValueTag::Native, std::make_shared<NativeObj>(
                                                                    std::string("audio.") + f.name, f.min_args,
                                                                    f.max_args, f.fn)));
    }
    vm.set_global("audio", make_map_value(module));
}

}  // namespace ovex::userland::velth
