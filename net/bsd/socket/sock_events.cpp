// Event delivery of "BsdSock". Wake-ups of the protocols, and the first
// announcements of sock_eventNotify, queue the descriptor's slot (each at
// most once) and one drain signal serves the queue: the entries present when
// it starts, in order. A callback may close its socket, and the record and
// slot may be reused at once, so after each callback the drain goes on only
// while the slot holds the same socket with the same generation count.
#include "net/bsd/socket/socktab.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
// Collects events per descriptor and calls the owners' callbacks later from a signal. post merges
// event bits into the slot's queue entry and sends a signal if none is outstanding; drain unlinks
// entries and serve handles their wake, read and write bits in that order. Queue fields change
// under splnet, but callbacks run outside it. sock_make_event_queue must run before anything is
// posted.
enum : unsigned char { pendingWake = 1, pendingRead = 2, pendingWrite = 4 };

// Entries link by index, with -1 as the end. `linked` tells whether the entry is queued, `pending`
// which events it carries.
struct QueueEntry {
    int next;
    unsigned char linked;
    unsigned char pending;
};

QueueEntry* queue;  // parallel to socktab
int head = -1, tail = -1, length = 0;
bool drainPosted;

void drain(void*);

void post(SocketSlot* slot, unsigned char what) {
    unsigned s = splnet();
    QueueEntry& e = queue[slot->index];
    // Events merge: a wake and then a read for one slot leave pending at 3, one link and a length
    // of 1.
    e.pending |= what;
    if (!e.linked) {
        e.linked = 1;
        e.next = -1;
        if (tail < 0)
            head = slot->index;
        else
            queue[tail].next = slot->index;
        tail = slot->index;
        ++length;
    }
    // The flag is tested and set under splnet, so only one of several posters sends the signal.
    bool postNow = !drainPosted;
    drainPosted = true;
    splx(s);
    if (postNow)
        Koral_driverSendSignal(drain, nullptr);
}

bool same(SocketSlot* slot, struct socket* so, u_quad_t generation) {
    // The slot is compared first, so so_gencnt is read only while the slot still points at that
    // record.
    return slot->so == so && so->so_gencnt == generation;
}

void serve(int index, unsigned char pending) {
    SocketSlot* slot = &socktab[index];
    struct socket* so = slot->so;
    if (so == nullptr)
        return;
    u_quad_t generation = so->so_gencnt;
    if (pending & pendingWake) {
        sock_wake_async(so);
        if (!same(slot, so, generation))
            return;
    }
    if (pending & pendingRead) {
        ev_read(index);
        if (!same(slot, so, generation))
            return;
    }
    if (pending & pendingWrite)
        ev_write(index);
}

void drain(void*) {
    unsigned s = splnet();
    // Cleared before serving, so a post from a callback sends a new signal. With two entries
    // counted here, a third added meanwhile waits for that next run.
    drainPosted = false;
    int count = length;
    splx(s);
    while (count-- > 0) {
        s = splnet();
        int index = head;
        if (index < 0) {
            splx(s);
            break;
        }
        QueueEntry& e = queue[index];
        head = e.next;
        if (head < 0)
            tail = -1;
        --length;
        // Unlinked and emptied before the callbacks run, so a new event can queue the slot again.
        e.linked = 0;
        unsigned char pending = e.pending;
        e.pending = 0;
        splx(s);
        serve(index, pending);
    }
}
}  // namespace

int sock_make_event_queue(int slots) {
    queue = static_cast<QueueEntry*>(malloc(sizeof(QueueEntry) * slots, M_TEMP, M_NOWAIT));
    if (queue == nullptr)
        return 0;
    bzero(queue, sizeof(QueueEntry) * slots);
    head = tail = -1;
    length = 0;
    drainPosted = false;
    return 1;
}

int sock_has_events(struct socket* so) {
    return so->so_sd >= 0 && so->so_sd < maxsockets && socktab && socktab[so->so_sd].so == so &&
           socktab[so->so_sd].events != 0;
}

// so_sd must be a valid index here; sock_has_events makes that check.
void sock_wake_post(struct socket* so) { post(&socktab[so->so_sd], pendingWake); }
void sock_post_read(SocketSlot* slot) { post(slot, pendingRead); }
void sock_post_write(SocketSlot* slot) { post(slot, pendingWrite); }

// The entry stays linked, since unlinking from the middle would need a search; drain later finds
// no bits and does nothing.
void sock_forget_events(SocketSlot* slot) {
    if (queue)
        queue[slot->index].pending = 0;
}

void sock_wake_async(struct socket* so) {
    if (so->so_sd < 0 || so->so_sd >= maxsockets || !so->so_wakeposted)
        return;
    SocketSlot* slot = &socktab[so->so_sd];
    if (slot->so != so)
        return;
    // Cleared before the callbacks, so a wake-up during one can be posted anew.
    so->so_wakeposted = 0;
    if (slot->events == 0)
        return;
    int asked = ((slot->events & sockInterestRead) ? POLLIN : 0) | ((slot->events & sockInterestWrite) ? POLLOUT : 0);
    int ready = sopoll(so, asked, so->so_cred, sysp);
    u_quad_t generation = so->so_gencnt;
    if ((ready & POLLIN) && slot->readCallback) {
        slot->consumed = 0;
        slot->readCallback(slot->index, slot->readArgument, sockEventRead);
        if (!same(slot, so, generation))
            return;
        // Data left after a callback that consumed something triggers another wake-up. If it
        // consumed nothing there is no repeat, which would otherwise go on without end.
        if (slot->consumed && soreadable(so))
            sowakeup(so, &so->so_rcv);
    }
    if ((ready & POLLOUT) && slot->writeCallback) {
        // Cleared before the call, so a send inside the callback can set it again.
        slot->events &= ~sockInterestWrite;
        slot->writeCallback(slot->index, slot->writeArgument, sockEventWrite);
    }
}

void ev_read(int s) {
    SocketSlot* slot = getsock2(s);
    if (slot && slot->readCallback)
        slot->readCallback(s, slot->readArgument, sockEventRead);
}

void ev_write(int s) {
    SocketSlot* slot = getsock2(s);
    if (slot && slot->writeCallback) {
        slot->events &= ~sockInterestWrite;
        slot->writeCallback(s, slot->writeArgument, sockEventWrite);
    }
}
