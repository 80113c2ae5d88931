// The tap port's test-only impairment knob: per direction, frames are
// duplicated, held back behind the next frame, or delayed, each decision
// taken from the seed and the frame's number in its direction alone, and
// delays counted on the board's clock. Loss is not the knob's: tests drop
// frames with nftables on Linux's ingress hooks.
#pragma once
#include <stdint.h>
#include <functional>
#include <vector>

struct TapImpairmentSettings {
    uint64_t seed = 0;
    unsigned duplicatePercent = 0;  // the frame goes out twice
    unsigned reorderPercent = 0;    // the frame goes out right after the next one of its direction
    unsigned delayPercent = 0;      // the frame is held delayMicros
    uint64_t delayMicros = 0;
    uint64_t reorderBoundMicros = 10000;  // a held-back frame with no follower goes out after this

    bool active() const { return duplicatePercent || reorderPercent || delayPercent; }
};

enum class TapDirection : unsigned { transmit = 0, receive = 1 };

// One direction's frames on their way through the knob.
class TapImpairedPath {
public:
    struct Frame {
        uint32_t token = 0;            // the caller's handle (a transmit ring counter)
        std::vector<uint8_t> bytes;    // the frame itself, where the caller keeps no copy
        unsigned copies = 1;
        uint64_t due = 0;
        bool waitsForFollower = false;
    };
    using Release = std::function<void(const Frame&)>;

    void configure(const TapImpairmentSettings& settings, TapDirection direction);
    bool active() const { return settings.active(); }
    // Takes the next frame of the direction at board time `now`.
    void accept(uint32_t token, std::vector<uint8_t> bytes, uint64_t now);
    // Hands on every frame whose time has come at `now`, in wire order
    // (`all`: every held frame, as a flush does).
    void release(uint64_t now, const Release& out, bool all = false);
    // The earliest due time of a held frame, or 0 when none is held.
    uint64_t nextDue() const;
    bool holding() const { return !held.empty(); }

private:
    unsigned roll(uint64_t sequence, unsigned salt) const;

    TapImpairmentSettings settings;
    TapDirection direction = TapDirection::transmit;
    uint64_t sequence = 0;
    std::vector<Frame> held;  // in arrival order
};
