/*
 * Passes one direction's frames through a queue that can duplicate, reorder or delay them.
 * accept() settles a frame's fate once, on arrival, and appends it to held; release() later walks
 * held in arrival order, hands out what is due and keeps the rest. The draws hash the seed,
 * direction, purpose and frame number, so equal settings and an equal run of frames give equal
 * decisions.
 */
#include "platform/hosted/TapImpairment.h"

namespace {

enum Salt : unsigned { duplicateSalt = 1, reorderSalt = 2, delaySalt = 3 };

// SplitMix64's finaliser: every input bit reaches every output bit.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

void TapImpairedPath::configure(const TapImpairmentSettings& s, TapDirection d) {
    settings = s;
    direction = d;
    sequence = 0;
    held.clear();
}

unsigned TapImpairedPath::roll(uint64_t n, unsigned salt) const {
    // The direction lands in bit 62 and the salt in bits 56 and 57, so one frame's three draws use
    // different keys. The remainder is 0 to 99: a share of 0 never hits and 100 always does.
    uint64_t key = (uint64_t(direction) << 62) ^ (uint64_t(salt) << 56) ^ n;
    return unsigned(mix(settings.seed ^ mix(key)) % 100);
}

void TapImpairedPath::accept(uint32_t token, std::vector<uint8_t> bytes, uint64_t now) {
    uint64_t n = sequence++;
    Frame f;
    f.token = token;
    f.bytes = std::move(bytes);
    f.copies = roll(n, duplicateSalt) < settings.duplicatePercent ? 2 : 1;
    f.waitsForFollower = roll(n, reorderSalt) < settings.reorderPercent;
    f.due = now;
    // Reordering takes precedence, so a frame held for a follower is never also given the delay.
    if (f.waitsForFollower)
        f.due = now + settings.reorderBoundMicros;
    else if (roll(n, delaySalt) < settings.delayPercent)
        f.due = now + settings.delayMicros;
    held.push_back(std::move(f));
}

void TapImpairedPath::release(uint64_t now, const Release& out, bool all) {
    std::vector<bool> gone(held.size(), false);
    std::vector<size_t> behind;  // held back, waiting for the next frame to go out
    for (size_t i = 0; i < held.size(); ++i) {
        // This refers into held, so the callback must not call accept() or configure() on the same
        // path.
        const Frame& f = held[i];
        bool due = all || f.due <= now;
        // With A waiting until 10000 and B due at 0, a release at 0 parks A, hands out B and then
        // A. Once its bound has passed, or in a flush, a waiter goes out in its own place.
        if (f.waitsForFollower && !due) {
            behind.push_back(i);
            continue;
        }
        if (!due)
            continue;
        out(f);
        gone[i] = true;
        if (f.waitsForFollower)
            continue;
        for (size_t b : behind) {
            out(held[b]);
            gone[b] = true;
        }
        behind.clear();
    }
    std::vector<Frame> kept;
    for (size_t i = 0; i < held.size(); ++i)
        if (!gone[i])
            kept.push_back(std::move(held[i]));
    held = std::move(kept);
}

uint64_t TapImpairedPath::nextDue() const {
    uint64_t first = 0;
    for (const Frame& f : held)
        if (!first || f.due < first)
            first = f.due;
    return first;
}
