// An LM75-type temperature sensor on the I2C bus: register pointer,
// temperature, Thyst and Tos (16 bits, most significant byte first).
#pragma once
#include <cstddef>
#include <cstdint>

namespace swboard {

class Lm75 {
public:
    static constexpr uint8_t TEMPERATURE = 0, THYST = 2, TOS = 3;
    explicit Lm75(uint8_t busAddress) : address(busAddress) {}

    // A write after the address byte: the pointer, then a register's bytes.
    // Returns false when the sensor does not acknowledge.
    bool write(const uint8_t* bytes, size_t count);
    bool read(uint8_t* bytes, size_t count);

    const uint8_t address; // the write address byte (0x90, 0x92)
    // Fault knobs.
    bool absent = false;
    unsigned stuck = 0; // registers (bit = pointer) that ignore writes
    int temperature = 25;

    uint16_t tos = 80 << 8;
    uint16_t thyst = 75 << 8;

private:
    uint8_t pointer_ = 0;
};

} // namespace swboard
