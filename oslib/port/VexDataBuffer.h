// The operating system's received-message buffer, defined outside oslib: the
// shape the device port is compiled against. The transport hands chains of
// them to a port's dispatcher.
#pragma once

class Port;

class VexDataBuffer {
public:
    unsigned char* getMessage();  // the message: header, then data
    Port* getPort();              // the port part of the receiving object
    VexDataBuffer* getNext();     // the next buffer of the chain, or 0
    void release();               // gives the buffer back to the transport
};
