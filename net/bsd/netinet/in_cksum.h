// The Internet checksum (RFC 1071) over mbuf chains and plain buffers. Every
// result is the complemented sum as it is stored in a header (the bytes were
// summed as they stand, so no byte-order change is needed).
#pragma once
#include "net/bsd/sys/bsd_types.h"

struct mbuf;

// The checksum of the first len bytes of the chain.
int in_cksum(struct mbuf* m, int len);
// The checksum of bytes skip to len of the chain (len counts from its start).
int in_cksum_skip(struct mbuf* m, int len, int skip);
// The same bytes' sum folded to 16 bits and not complemented, for a caller
// that adds a pseudo-header's sum.
uint32_t in_cksum_sum(struct mbuf* m, int len, int skip);
// The uncomplemented sum over one buffer, added to sum; the buffer starts on
// an even byte of the summed data.
uint32_t in_cksum_partial(uint32_t sum, const void* buffer, int len);
// Folds a partial sum to 16 bits and complements it.
int in_cksum_finalize(uint32_t sum);
// A received segment whose sum the receive path computed (CSUM_DATA_VALID):
// true, with *verdict 0 when its checksum is right. The pseudo-header
// (addresses as stored, length and protocol in host order) is added unless
// the flags say it is in (CSUM_PSEUDO_HDR). False when nothing was computed.
bool in_cksum_received(const struct mbuf* m, uint32_t src, uint32_t dst, int length, int proto, int* verdict);
