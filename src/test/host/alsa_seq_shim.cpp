// SPDX-License-Identifier: GPL-2.0-or-later
// Preloaded into a DSSI host on a machine without an ALSA sequencer: the
// host's sequencer calls succeed, and its sequencer input never delivers
// anything, so every note reaches the host through OSC.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// An open pipe whose read end is never written: a poll descriptor that stays quiet.
struct QuietPipe {
    int fds[2] = {-1, -1};
    QuietPipe() {
        if (pipe(fds) == 0) fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~QuietPipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

QuietPipe QUIET;
char HANDLE;

}  // namespace

extern "C" {

int snd_seq_open(snd_seq_t** handle, const char*, int, int) {
    *handle = reinterpret_cast<snd_seq_t*>(&HANDLE);
    return 0;
}

int snd_seq_set_client_name(snd_seq_t*, const char*) { return 0; }

int snd_seq_create_simple_port(snd_seq_t*, const char*, unsigned int, unsigned int) { return 0; }

int snd_seq_poll_descriptors_count(snd_seq_t*, short) { return 1; }

int snd_seq_poll_descriptors(snd_seq_t*, struct pollfd* pfds, unsigned int space, short events) {
    if (!space) return 0;
    pfds[0] = {QUIET.fds[0], events, 0};
    return 1;
}

int snd_seq_event_input(snd_seq_t*, snd_seq_event_t** event) {
    *event = nullptr;
    return -EAGAIN;
}

int snd_seq_event_input_pending(snd_seq_t*, int) { return 0; }
}
