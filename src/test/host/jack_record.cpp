// SPDX-License-Identifier: GPL-2.0-or-later
// Records the first audio output port that is not the server's own into a WAV file:
//   jack_record SECONDS OUT.wav
// The server comes from JACK_DEFAULT_SERVER. Every wait is bounded.

#include <jack/jack.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two threads share one Recorder: JACK's process callback appends samples and publishes how many
// it has, while main polls that count and writes the file once the buffer is full. The port and
// the buffer size are settled before the client is activated, because the callback uses both
// without a lock. Recording begins at activation, so the frames before main finds and connects a
// source are silence and count towards the length.
struct Recorder {
    jack_port_t* port = nullptr;
    std::vector<float> samples;  // allocated before the process callback runs
    std::atomic<size_t> count{0};
};

// As the only writer of count, this may load it relaxed; the release store makes the samples
// visible to main's acquire load. Frames beyond the buffer are dropped: with 48000 samples and
// blocks of 1024, the 47th block stores just 896.
int process(jack_nframes_t frames, void* arg) {
    auto* r = static_cast<Recorder*>(arg);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(r->port, frames));
    size_t n = r->count.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < frames && n < r->samples.size(); ++i) r->samples[n++] = in[i];
    r->count.store(n, std::memory_order_release);
    return 0;
}

struct ClientCloser {
    void operator()(jack_client_t* c) const { jack_client_close(c); }
};
using Client = std::unique_ptr<jack_client_t, ClientCloser>;

// Tries for about ten seconds, 100 times 100 ms, since JackNoStartServer makes the open fail
// instead of launching a server. Null when none appeared.
Client openClient() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        jack_status_t status;
        if (jack_client_t* c = jack_client_open("tobrelund_record", JackNoStartServer, &status)) return Client(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: jack_record SECONDS OUT.wav\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    Client client = openClient();
    if (!client) {
        std::fprintf(stderr, "jack_record: no JACK server\n");
        return 1;
    }
    Recorder r;
    const auto rate = jack_get_sample_rate(client.get());
    // 2.5 s at 48000 Hz gives 120000 samples; this size is what ends the recording.
    r.samples.resize(size_t(seconds * rate));
    r.port = jack_port_register(client.get(), "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!r.port || jack_set_process_callback(client.get(), process, &r) || jack_activate(client.get())) {
        std::fprintf(stderr, "jack_record: cannot set up the JACK client\n");
        return 1;
    }
    // The host registers its ports after connecting; give it a few seconds.
    std::string source;
    // The list can be null when nothing matches. Names are copied into source before the list is
    // freed.
    for (int attempt = 0; attempt < 100 && source.empty(); ++attempt) {
        const char** ports = jack_get_ports(client.get(), nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (const char** p = ports; p && *p && source.empty(); ++p)
            if (std::string(*p).rfind("system:", 0) != 0) source = *p;
        jack_free(ports);
        if (source.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (source.empty() || jack_connect(client.get(), source.c_str(), jack_port_name(r.port))) {
        std::fprintf(stderr, "jack_record: no audio output port to record\n");
        return 1;
    }
    std::fprintf(stderr, "jack_record: recording %s\n", source.c_str());
    // For 5 s of audio the limit is 25 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * 3 + 10);
    while (r.count.load(std::memory_order_acquire) < r.samples.size()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "jack_record: the server stopped delivering audio\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Once this returns the callback no longer runs, so r may be destroyed, which happens before
    // client closes.
    jack_deactivate(client.get());
    const char* out = argv[2];
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(out, SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "jack_record: cannot write %s\n", out);
        return 1;
    }
    sf_writef_float(f, r.samples.data(), sf_count_t(r.samples.size()));
    sf_close(f);
    return 0;
}
