// The audio built-ins: clips made, loaded, mixed, inspected and saved in
// any face; playback, recording and the device list only where the host
// enabled device access. The face holds short text handles; the sound
// objects stay in the runtime's tables.
#include <cmath>
#include <cstdio>

#include "sys/audio_playback.h"
#include "ui/face/builtin_family.h"

namespace ovex::userland::face {

// Each entry keeps its object alive until audio_release erases it; nothing else here removes one.
struct AudioTables {
    TextMap<media::SoundPtr> clips;
    TextMap<std::shared_ptr<media::SoundPlayback>> playbacks;
    TextMap<std::shared_ptr<media::SoundRecording>> recordings;
};

namespace {

// These limits count handles held, not sounds in use: a playback that has ended still takes a
// place until it is released.
constexpr std::size_t kMaxClips = 256;
constexpr std::size_t kMaxPlaybacks = 64;
constexpr std::size_t kMaxRecordings = 8;

// The tables are made at the first audio call that needs them, so a runtime that uses no audio
// carries only an empty pointer.
AudioTables& tables(Runtime::Impl& s) {
    if (!s.audio) s.audio = std::make_shared<AudioTables>();
    return *s.audio;
}

// One counter serves all prefixes, so clip_7 may be followed by play_8. A handle therefore names
// an entry in one table at most.
std::string next_handle(Runtime::Impl& s, const char* prefix) {
    return prefix + std::to_string(s.next_handle++);
}

// NaN, infinities and fractions such as 44100.5 are refused, so callers can cast an accepted rate
// to a 32-bit integer without loss.
bool valid_rate(double rate) {
    return std::isfinite(rate) && rate == std::floor(rate) && rate >= 8000 && rate <= 192000;
}

// The common last step of tone, load, mix and result: it either reports why there is no clip or
// stores the clip and returns its handle. The limit is checked only here, so with a full table the
// finished sound is dropped.
Value keep_clip(Ev& ev, Runtime::Impl& s, Result<media::SoundPtr> made) {
    if (!made.ok) {
        ev.report(made.error.message);
        return Value();
    }
    AudioTables& t = tables(s);
    if (t.clips.size() >= kMaxClips) {
        ev.report("audio: release unused clips before creating more");
        return Value();
    }
    std::string handle = next_handle(s, "clip_");
    // The handle is copied as the key first and moved into the result afterwards; the other order
    // would store the clip under a moved-from name.
    t.clips[handle] = std::move(*made);
    return Value::make_text(std::move(handle));
}

// Reports a missing clip itself, so callers only test for null and return. The shared pointer it
// returns keeps the clip alive even if its handle is released meanwhile.
media::SoundPtr find_clip(Ev& ev, Runtime::Impl& s, const std::string& handle) {
    AudioTables& t = tables(s);
    auto it = t.clips.find(handle);
    if (it == t.clips.end()) {
        ev.report("audio: no clip " + handle);
        return nullptr;
    }
    return it->second;
}

// Playbacks and recordings share this record shape. The frame counts become doubles, which are
// exact up to 2^53.
Value status_record(const media::SoundStatus& st) {
    Value out = Value::make_record();
    out.set_field("state", Value::make_text(st.state));
    out.set_field("error", Value::make_text(st.error));
    out.set_field("frames", Value::make_number(static_cast<double>(st.frames)));
    out.set_field("submitted_frames", Value::make_number(static_cast<double>(st.submitted_frames)));
    out.set_field("sample_rate", Value::make_number(st.sample_rate));
    out.set_field("loop", Value::make_bool(st.loop));
    return out;
}

// Volume defaults to 0.2 and the rate to 44100. The rate must pass valid_rate before the cast,
// since casting an out-of-range double to an integer is undefined.
Value tone(Ev& ev, Runtime::Impl& s) {
    if (!ev.need(2, "hz, seconds [, volume, sample_rate]")) return Value();
    double rate = ev.arg_number(3, 44100);
    if (!valid_rate(rate)) {
        ev.report("audio: sample rate 8000..192000 required");
        return Value();
    }
    return keep_clip(ev, s,
                     media::Sound::tone(ev.arg_number(0, 0), ev.arg_number(1, 0), ev.arg_number(2, 0.2),
                                        static_cast<std::int32_t>(rate)));
}

Value load(Ev& ev, Runtime::Impl& s) {
    bool given = ev.need(1, "path");
    if (!given || !ev.host->read_text_file) {
        ev.report("audio_load: no file reader is bound");
        return Value();
    }
    std::string bytes = ev.host->read_text_file(ev.arg_text(0));
    return keep_clip(ev, s,
                     media::Sound::from_wav(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Value info(Ev& ev, Runtime::Impl& s) {
    if (!ev.need(1, "clip")) return Value();
    media::SoundPtr clip = find_clip(ev, s, ev.arg_text(0));
    if (!clip) return Value();
    // Clips are reported as mono, so one sample is one frame: 22050 samples at 44100 give 0.5
    // seconds. A zero rate yields 0 seconds instead of a division by zero.
    double frames = static_cast<double>(clip->samples.size());
    Value out = Value::make_record();
    out.set_field("frames", Value::make_number(frames));
    out.set_field("sample_rate", Value::make_number(clip->sample_rate));
    out.set_field("channels", Value::make_number(1));
    out.set_field("format", Value::make_text("s16le"));
    out.set_field("seconds", Value::make_number(clip->sample_rate ? frames / clip->sample_rate : 0.0));
    return out;
}

Value save(Ev& ev, Runtime::Impl& s) {
    bool given = ev.need(2, "clip, path");
    if (!given || !ev.host->write_file) {
        ev.report("audio_save: no file writer is bound");
        return Value::make_bool(false);
    }
    media::SoundPtr clip = find_clip(ev, s, ev.arg_text(0));
    if (!clip) return Value::make_bool(false);
    std::vector<std::uint8_t> wav = clip->to_wav();
    // The host's writer takes a string; building it from the iterator pair keeps the zero bytes
    // that a WAV file contains.
    bool written = ev.host->write_file(ev.arg_text(1), std::string(wav.begin(), wav.end()));
    if (!written) ev.report("audio_save: the file could not be written");
    return Value::make_bool(written);
}

Value mix(Ev& ev, Runtime::Impl& s) {
    bool given = ev.need(1, "list of clip ids");
    if (!given || ev.arg_ref(0).tag != Value::kList) {
        ev.report("audio_mix expects a list");
        return Value();
    }
    // All clips are looked up before mixing, and one unknown handle abandons the whole mix. A clip
    // listed twice goes in twice.
    std::vector<media::SoundPtr> clips;
    for (const Value& h : ev.arg_ref(0).items()) {
        media::SoundPtr clip = find_clip(ev, s, h.to_text());
        if (!clip) return Value();
        clips.push_back(std::move(clip));
    }
    return keep_clip(ev, s, media::Sound::mix(clips));
}

// The caller need not say what kind of handle it gives, as all three tables are tried. An unknown
// or already released handle returns false without a report.
Value release(Ev& ev, Runtime::Impl& s) {
    if (!ev.need(1, "handle")) return Value::make_bool(false);
    AudioTables& t = tables(s);
    std::string h = ev.arg_text(0);
    bool held = false;
    held |= t.recordings.erase(h) > 0;
    held |= t.playbacks.erase(h) > 0;
    held |= t.clips.erase(h) > 0;
    return Value::make_bool(held);
}

Value status(Ev& ev, Runtime::Impl& s) {
    if (!ev.need(1, "playback or recording")) return Value();
    AudioTables& t = tables(s);
    std::string h = ev.arg_text(0);
    if (auto it = t.playbacks.find(h); it != t.playbacks.end()) return status_record(it->second->status());
    if (auto it = t.recordings.find(h); it != t.recordings.end()) return status_record(it->second->status());
    ev.report("audio_status: unknown handle");
    return Value();
}

// The recording stays in its table, so its handle remains valid and keeps counting towards the
// limit. Each successful call stores a further clip under a new handle.
Value result(Ev& ev, Runtime::Impl& s) {
    if (!ev.need(1, "recording")) return Value();
    AudioTables& t = tables(s);
    auto it = t.recordings.find(ev.arg_text(0));
    if (it == t.recordings.end()) {
        ev.report("audio_result: unknown recording");
        return Value();
    }
    return keep_clip(ev, s, it->second->result());
}

// 0 stop, 1 pause, 2 resume.
Value control(Ev& ev, Runtime::Impl& s, int what) {
    if (!ev.need(1, "playback")) return Value::make_bool(false);
    AudioTables& t = tables(s);
    auto it = t.playbacks.find(ev.arg_text(0));
    if (it == t.playbacks.end()) {
        ev.report("audio: unknown playback");
        return Value::make_bool(false);
    }
    // Pause passes true and resume false. Stopping does not erase the entry, so audio_status still
    // finds the handle afterwards.
    if (what == 0) it->second->stop();
    else it->second->set_paused(what == 1);
    return Value::make_bool(true);
}

Value play(Ev& ev, Runtime::Impl& s) {
    if (!ev.need(1, "clip [, loop, volume]")) return Value();
    media::SoundPtr clip = find_clip(ev, s, ev.arg_text(0));
    if (!clip) return Value();
    AudioTables& t = tables(s);
    // Checked before the start, so that no playback begins which the table could not hold. Until
    // then nothing would have a handle to stop it.
    if (t.playbacks.size() >= kMaxPlaybacks) {
        ev.report("audio: release unused playback handles before creating more");
        return Value();
    }
    bool loop = ev.argc() >= 2 && ev.arg_ref(1).truthy();
    // Only the local pointer is moved away; the clip table keeps its own, so the same clip can be
    // played again.
    auto started = media::SoundPlayback::start(std::move(clip), loop, ev.arg_number(2, 1));
    if (!started.ok) {
        ev.report(started.error.message);
        return Value();
    }
    std::string handle = next_handle(s, "play_");
    t.playbacks[handle] = std::move(*started);
    return Value::make_text(std::move(handle));
}

// Both arguments are optional, with defaults of 1 and 44100. The rate and the number of handles
// are checked before the recording starts.
Value record(Ev& ev, Runtime::Impl& s) {
    AudioTables& t = tables(s);
    double rate = ev.arg_number(1, 44100);
    if (!valid_rate(rate) || t.recordings.size() >= kMaxRecordings) {
        ev.report("audio_record: valid sample rate and fewer than 8 recording handles required");
        return Value();
    }
    auto started = media::SoundRecording::start(ev.arg_number(0, 1), static_cast<std::uint32_t>(rate));
    if (!started.ok) {
        ev.report(started.error.message);
        return Value();
    }
    std::string handle = next_handle(s, "record_");
    t.recordings[handle] = std::move(*started);
    return Value::make_text(std::move(handle));
}

// On failure the result is an empty list rather than an empty value, so a face can loop over it
// either way.
Value devices(Ev& ev) {
    Value out = Value::make_list();
    auto list = media::audio_devices();
    if (!list.ok) {
        ev.report(list.error.message);
        return out;
    }
    for (const media::DeviceInfo& d : *list) {
        Value r = Value::make_record();
        r.set_field("id", Value::make_text(d.id));
        r.set_field("name", Value::make_text(d.name));
        r.set_field("input", Value::make_bool(d.input));
        r.set_field("is_default", Value::make_bool(d.is_default));
        r.set_field("channels", Value::make_number(d.channels));
        r.set_field("sample_rate", Value::make_number(d.sample_rate));
        out.push(std::move(r));
    }
    return out;
}

}  // namespace

// The order of the tests matters. Names above the device check work in every face, so a new
// function that opens a device belongs below it. Without device access an unknown name gets the
// access message, not the one for unknown functions.
Value call_audio(Ev& ev, const std::string& name) {
    if (!ev.impl) return Value();
    Runtime::Impl& s = *ev.impl;
    if (name == "audio_tone") return tone(ev, s);
    if (name == "audio_load") return load(ev, s);
    if (name == "audio_info") return info(ev, s);
    if (name == "audio_save") return save(ev, s);
    if (name == "audio_mix") return mix(ev, s);
    if (name == "audio_release") return release(ev, s);
    if (name == "audio_status") return status(ev, s);
    if (name == "audio_result") return result(ev, s);
    if (name == "audio_stop") return control(ev, s, 0);
    if (name == "audio_pause") return control(ev, s, 1);
    if (name == "audio_resume") return control(ev, s, 2);
    if (!s.device_access) {
        ev.report("audio: this Face host has not enabled device access");
        return Value();
    }
    if (name == "audio_play") return play(ev, s);
    if (name == "audio_record") return record(ev, s);
    if (name == "audio_devices") return devices(ev);
    ev.report("unknown audio function: " + name);
    return Value();
}

}  // namespace ovex::userland::face
