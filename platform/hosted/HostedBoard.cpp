#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"
#include <poll.h>
#include <algorithm>
#include <time.h>
#include <vector>

namespace HostedBoard {
namespace {

constexpr uint64_t microsPerSecond = 1000000;

// Delivery order of the cascaded pair: master lines 0 and 1, the slave's
// lines (on master line 2), then master lines 3 to 7.
constexpr unsigned priorityOrder[] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 7};
constexpr unsigned cascadeLine = 2;

struct Board {
    InterruptEntry entry = nullptr;
    bool interruptFlag = false;
    uint64_t clocks = 0;       // timer input clocks since power-on
    uint64_t clockFraction = 0;
    uint16_t requests = 0;     // latched edge requests
    uint16_t levels = 0;       // lines held high
    uint8_t mask[2] = {0xFF, 0xFF};
    uint8_t elcr[2] = {0, 0};
    uint8_t initWordsLeft[2] = {0, 0};
    uint8_t gate = 0;
    unsigned deliveries[16] = {};
    unsigned depth = 0;
    unsigned burst = 0;
    bool storm = false;
} board;

uint32_t registerFrame[13];  // what the stub would have saved

struct Channel {
    bool programmed = false;
    uint32_t divisor = 0x10000;
    uint64_t start = 0;
    bool lowWritten = false;
    uint16_t lowByte = 0;
    bool latched = false;
    uint16_t latch = 0;
    bool highNext = false;
} channels[3];

uint16_t countNow(const Channel& c) {
    uint64_t run = board.clocks - c.start;
    return static_cast<uint16_t>(c.divisor - run % c.divisor);
}

bool lineMasked(unsigned line) {
    if (line >= 8 && (board.mask[0] & (1u << cascadeLine)))
        return true;
    return board.mask[line >> 3] & (1u << (line & 7));
}

uint16_t pendingLines() {
    uint16_t elcr = static_cast<uint16_t>(board.elcr[0] | (board.elcr[1] << 8));
    return static_cast<uint16_t>(board.requests | (board.levels & elcr));
}

void deliver(unsigned line) {
    board.requests &= static_cast<uint16_t>(~(1u << line));
    board.deliveries[line] += 1;
    board.interruptFlag = false;  // an interrupt gate
    board.entry(line, registerFrame);
    board.interruptFlag = true;   // iret
}

bool deliverOne() {
    uint16_t pending = pendingLines();
    for (unsigned line : priorityOrder) {
        if ((pending & (1u << line)) && !lineMasked(line)) {
            deliver(line);
            return true;
        }
    }
    return false;
}

class Pic : public HostedPorts::Device {
public:
    uint32_t read(uint16_t port, int) override {
        if (port == 0x4D0 || port == 0x4D1)
            return board.elcr[port - 0x4D0];
        if (port == 0x21 || port == 0xA1)
            return board.mask[port == 0xA1];
        return 0;
    }
    void write(uint16_t port, uint32_t value, int) override {
        uint8_t byte = static_cast<uint8_t>(value);
        if (port == 0x4D0 || port == 0x4D1) {
            board.elcr[port - 0x4D0] = byte;
            return;
        }
        unsigned chip = port >= 0xA0;
        if (port == 0x20 || port == 0xA0) {
            if (byte & 0x10)  // ICW1: ICW2 to ICW4 follow on the data port
                board.initWordsLeft[chip] = 3;
            return;           // end-of-interrupt commands: no in-service state kept
        }
        if (board.initWordsLeft[chip]) {
            board.initWordsLeft[chip] -= 1;
            return;
        }
        board.mask[chip] = byte;
        deliverPending();
    }
} pic;

class Pit : public HostedPorts::Device {
public:
    uint32_t read(uint16_t port, int) override {
        if (port == 0x61)
            return board.gate;
        if (port > 0x42)
            return 0xFF;
        Channel& c = channels[port - 0x40];
        uint16_t value = c.latched ? c.latch : countNow(c);
        uint8_t byte = c.highNext ? uint8_t(value >> 8) : uint8_t(value);
        if (c.highNext)
            c.latched = false;
        c.highNext = !c.highNext;
        return byte;
    }
    void write(uint16_t port, uint32_t value, int) override {
        uint8_t byte = static_cast<uint8_t>(value);
        if (port == 0x61) {
            board.gate = byte;
            return;
        }
        if (port == 0x43) {
            unsigned channel = byte >> 6;
            if (channel == 3)
                return;  // read-back: not modelled
            Channel& c = channels[channel];
            if ((byte & 0x30) == 0) {
                c.latched = true;
                c.latch = countNow(c);
            } else {
                c.lowWritten = false;
            }
            c.highNext = false;
            return;
        }
        Channel& c = channels[port - 0x40];
        if (!c.lowWritten) {
            c.lowByte = byte;
            c.lowWritten = true;
            return;
        }
        c.lowWritten = false;
        uint32_t divisor = c.lowByte | (uint32_t(byte) << 8);
        c.divisor = divisor ? divisor : 0x10000;
        c.start = board.clocks;
        c.programmed = true;
    }
} pit;

// The clock's next tick of channel 0, or 0 when channel 0 is not running.
uint64_t nextTick() {
    const Channel& c = channels[0];
    if (!c.programmed)
        return 0;
    uint64_t run = board.clocks - c.start;
    return c.start + (run / c.divisor + 1) * c.divisor;
}

IdleTicks idleHooks = {nullptr, nullptr};

// Coming ticks the hooks let pass: only where a tick would interrupt at once.
uint64_t idleTicks() {
    if (!idleHooks.idle || !board.interruptFlag || board.depth || lineMasked(0) || (pendingLines() & 1))
        return 0;
    return idleHooks.idle();
}

void advanceTo(uint64_t target) {
    for (uint64_t tick = nextTick(); tick && tick <= target; tick = nextTick()) {
        uint64_t divisor = channels[0].divisor;
        if (uint64_t idle = std::min(idleTicks(), (target - tick) / divisor + 1)) {
            board.clocks = tick + (idle - 1) * divisor;
            idleHooks.pass(idle);
            continue;
        }
        board.clocks = tick;
        raiseIrq(0);
    }
    board.clocks = target;
}

uint64_t clocksToMicros(uint64_t clocks) { return clocks * microsPerSecond / pitInputHz; }
uint64_t microsToClocks(uint64_t us) { return us * pitInputHz / microsPerSecond; }

// The longest real-time sleep when nothing else is due: the halt returns to
// its caller at least this often.
constexpr uint64_t longestSleepMicros = 1000000;

struct RealTime {
    bool on = false;
    bool held = false;
    uint64_t origin = 0;  // monotonic microseconds at board time 0
    std::vector<WakeSource> sources;
} real;

uint64_t monotonicMicros() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * microsPerSecond + uint64_t(t.tv_nsec) / 1000;
}

// Steps the clock up to the monotonic one (never back).
void followMonotonic() {
    uint64_t target = microsToClocks(monotonicMicros() - real.origin);
    if (target > board.clocks) {
        board.clockFraction = 0;
        advanceTo(target);
    }
}

bool waking = false;  // a wake source runs: what it runs never wakes another

// Waits for the next tick, a wake source's time or input (at most
// `longest` microseconds), then wakes what is due.
void realTimeWait(uint64_t longest) {
    uint64_t now = nowMicroseconds();
    uint64_t due = now + longest;
    if (uint64_t tick = nextTick(); tick && !real.held)
        due = std::min(due, clocksToMicros(tick) + 1);
    for (const WakeSource& s : real.sources)
        if (uint64_t at = s.nextDue ? s.nextDue(s.context) : 0)
            due = std::min(due, at);
    std::vector<pollfd> waits;
    for (const WakeSource& s : real.sources)
        if (s.descriptor >= 0)
            waits.push_back({s.descriptor, POLLIN, 0});
    uint64_t elapsed = real.held ? now : monotonicMicros() - real.origin;
    uint64_t sleep = due > elapsed ? due - elapsed : 0;
    ::poll(waits.data(), waits.size(), int((sleep + 999) / 1000));
    if (!real.held)
        followMonotonic();
    // A source may remove itself while it is woken: go through a copy.
    std::vector<WakeSource> sources = real.sources;
    now = nowMicroseconds();
    bool outer = waking;
    waking = true;
    for (const WakeSource& s : sources) {
        bool readable = false;
        for (const pollfd& w : waits)
            readable |= w.fd == s.descriptor && (w.revents & (POLLIN | POLLERR | POLLHUP));
        uint64_t at = s.nextDue ? s.nextDue(s.context) : 0;
        if (readable || (at && at <= now))
            s.wake(s.context);
    }
    waking = outer;
}

void realTimeHalt() { realTimeWait(longestSleepMicros); }

// Code that never halts (a signal that posts itself again) still sees time
// pass and input arrive: where it enables interrupts, the clock catches up
// with real time and the wake sources are polled, at most once a
// millisecond, as a real board's interrupts would break in. Not inside a
// wake source's own work (a test command), which must not run another.
void realTimeBreakIn() {
    static uint64_t last;
    uint64_t now = monotonicMicros();
    if (waking || now - last < 1000)
        return;
    last = now;
    realTimeWait(0);
}

}  // namespace

void useRealTime(bool on) {
    real.on = on;
    if (on)
        real.origin = monotonicMicros() - nowMicroseconds();
}

bool realTime() { return real.on; }

void holdClock(bool held) {
    if (real.held && !held)
        real.origin = monotonicMicros() - nowMicroseconds();
    real.held = held;
}

bool clockHeld() { return real.held; }

void addWakeSource(const WakeSource& source) { real.sources.push_back(source); }

void removeWakeSource(void* context) {
    for (auto it = real.sources.begin(); it != real.sources.end();)
        it = it->context == context ? real.sources.erase(it) : it + 1;
}

void powerOn(InterruptEntry entry) {
    board = Board();
    real = RealTime();
    idleHooks = {nullptr, nullptr};
    board.entry = entry;
    for (Channel& c : channels)
        c = Channel();
    static bool attached;
    if (attached)
        return;
    attached = true;
    HostedPorts::attach(0x20, 0x21, &pic);
    HostedPorts::attach(0xA0, 0xA1, &pic);
    HostedPorts::attach(0x4D0, 0x4D1, &pic);
    HostedPorts::attach(0x40, 0x43, &pit);
    HostedPorts::attach(0x61, 0x61, &pit);
}

void raiseIrq(unsigned line) {
    board.requests |= static_cast<uint16_t>(1u << line);
    deliverPending();
}

void setIrqLevel(unsigned line, bool high) {
    if (high)
        board.levels |= static_cast<uint16_t>(1u << line);
    else
        board.levels &= static_cast<uint16_t>(~(1u << line));
    deliverPending();
}

void deliverPending() {
    if (!board.entry)
        return;
    if (board.depth == 0)
        board.burst = 0;
    board.depth += 1;
    while (board.interruptFlag && board.burst < stormBound && deliverOne())
        board.burst += 1;
    if (board.burst >= stormBound)
        board.storm = true;
    board.depth -= 1;
}

void setIdleTicks(const IdleTicks& hooks) { idleHooks = hooks; }

void stepTimerClocks(uint64_t clocks) { advanceTo(board.clocks + clocks); }

void stepMicroseconds(uint64_t us) {
    uint64_t scaled = us * pitInputHz + board.clockFraction;
    board.clockFraction = scaled % microsPerSecond;
    advanceTo(board.clocks + scaled / microsPerSecond);
}

// Exact for steps in microseconds: the fraction of a clock they left counts.
uint64_t nowMicroseconds() { return (board.clocks * microsPerSecond + board.clockFraction) / pitInputHz; }

void waitForTick() {
    if (real.on)
        realTimeHalt();
    else if (uint64_t tick = nextTick())
        advanceTo(tick);
}

bool interruptFlag() { return board.interruptFlag; }

void setInterruptFlag(bool on) {
    board.interruptFlag = on;
    if (!on)
        return;
    deliverPending();
    if (real.on && board.depth == 0)
        realTimeBreakIn();
}

uint8_t masterMask() { return board.mask[0]; }
uint8_t slaveMask() { return board.mask[1]; }
unsigned deliveries(unsigned line) { return board.deliveries[line]; }
bool stormSeen() { return board.storm; }

}  // namespace HostedBoard
