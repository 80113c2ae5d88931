// The switch board's bus as the simulation sees it: devices answer accesses of
// exactly 1, 2 or 4 bytes at an offset, values most significant byte first.
#pragma once
#include <cstdint>
#include <vector>

namespace swboard {

class BusDevice {
public:
    virtual ~BusDevice() = default;
    virtual uint32_t read(uint32_t offset, unsigned width) = 0;
    virtual void write(uint32_t offset, unsigned width, uint32_t value) = 0;
};

// Plain memory in the board's byte order. Register models derive from it and
// act on the writes they care about.
class RamDevice : public BusDevice {
public:
    explicit RamDevice(uint32_t size) : bytes_(size, 0) {}
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    uint32_t size() const { return uint32_t(bytes_.size()); }
    uint8_t* data() { return bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
};

} // namespace swboard
