// A caller's memory as a one-piece chain, so that tcp_chain_copy moves
// bytes between it and a segment whose payload may run on into later
// pieces of its buffer chain.
#pragma once
#include "net/linux/tcp/tcp_segment.h"

struct UserBytes {
    NetMsg piece{};

    UserBytes(const unsigned char* at, unsigned n) {
        piece.data = const_cast<unsigned char*>(at);
        piece.len = n;
    }
    ChainPos place() { return ChainPos{&piece, piece.data}; }
};
