// The descriptor table of "BsdSock" and its event delivery.
#pragma once
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/socket/SocketOpTable.h"

// Event mask bits of a slot.
enum : int { sockInterestRead = 0x1, sockInterestWrite = 0x4 };

struct SocketSlot {
    SocketSlot* next;  // free list
    struct socket* so; // 0: free
    int index;
    SockCallback readCallback;
    void* readArgument;
    SockCallback writeCallback;
    void* writeArgument;
    int events;
    int consumed;      // a receive or accept succeeded since the last read callback
};

#if defined(__i386__)
static_assert(sizeof(SocketSlot) == 36, "a SocketSlot is 9 words");
#endif

extern SocketSlot* socktab;
extern SocketSlot* sockfree;

// Builds the socket driver's identity and the descriptor table (level 0).
void sd_init();
SocketSlot* sdalloc();
void sdfree(SocketSlot* slot);
// The slot of descriptor s, or 0 when s is not an open descriptor.
SocketSlot* getsock2(int s);

// Queues a read (ev_read) or write (ev_write) announcement for a descriptor.
void sock_post_read(SocketSlot* slot);
void sock_post_write(SocketSlot* slot);
// Forgets every queued event of a slot (it is being freed).
void sock_forget_events(SocketSlot* slot);
void sock_wake_async(struct socket* so);
void ev_read(int s);
void ev_write(int s);

extern SocketOpTable sock_ops;
