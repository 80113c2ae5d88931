// The operating system's canonical representation, defined outside oslib:
// the packer and unpacker that names and port references travel through.
// Their encodings are the operating system's.
#pragma once

class KoralCanonicalRepresentationPacker {
public:
    void putUnsigned(unsigned value);
    void putOctets(const unsigned char* octets, unsigned count);
};

class KoralCanonicalRepresentationUnpacker {
public:
    unsigned getUnsigned();
    void getOctets(unsigned char* octets, unsigned count);
};
