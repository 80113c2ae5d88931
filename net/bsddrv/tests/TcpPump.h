// Stream sockets served on their events through "sockDrv"'s socket calls
// (the KoralDriverSocket_* client), for scenarios of the BSD stack: an echo,
// a sink that counts (and checks) what arrives, a source of pattern bytes.
// Freestanding: the hosted program's test services and the QEMU scenario
// image both use it. The work runs in a signal of its own, never inside the
// socket layer's callback.
#pragma once

namespace TcpPump {

enum Mode { echo, sink, source };

// Pattern bytes: byte k of a stream is k & 255.
inline unsigned char patternByte(long long k) { return (unsigned char)(k & 255); }

struct Totals {
    int s;
    Mode mode;
    bool listener;
    long long in, out;
    long long toSend;  // source: pattern bytes still to send
    bool end;          // the peer's end of stream was read
    bool closed;       // closed by the pump (its work done)
    bool paused;       // reading stopped
    bool pattern;      // every byte read so far was the pattern
    int error;         // the first error other than would-block
};

// Serves socket `s` (connecting or connected, or a listener whose
// connections are accepted and served alike) in `mode`. `count` is a
// source's byte count. Answers 0, or -1 when no record is free.
int serve(int s, Mode mode, long long count, bool listener);

// Stops or resumes reading socket `s` (a listener: of the connections it
// accepts from now on); false if it has no pump.
bool pause(int s, bool paused);

// Each record made so far, oldest first; nullptr past the last.
const Totals* record(int index);

}  // namespace TcpPump
