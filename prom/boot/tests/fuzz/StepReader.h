// Reads a fuzz input as a series of steps: an opcode byte and its operands.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vector>

class StepReader {
public:
    StepReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() {
        uint16_t high = byte();
        return uint16_t(high << 8 | byte());
    }
    // A length word, then at most that many bytes.
    std::vector<uint8_t> bytes() {
        size_t length = word();
        if (length > size_ - at_)
            length = size_ - at_;
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + length);
        at_ += length;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
