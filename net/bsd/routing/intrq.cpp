// The protocol input queues by address family, for drivers that hand a
// packet to a family rather than to a protocol.
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/OsErrno.h"

// Connects address families to protocol input queues. A protocol announces its queue through
// _register_intrq, after which family_enqueue can deliver to it and schedule its handler;
// intrq_zero_statics returns everything to the unregistered state.
struct ifqueue* ipintrq;
struct ifqueue* ip6intrq;
struct ifqueue* ipxintrq;
struct ifqueue* natmintrq;
struct ifqueue* atintrq2;
struct ifqueue* nsintrq;
int ipintrq_present;
int ip6intrq_present;
int ipxintrq_present;
int natmintrq_present;
int atintrq2_present;
int nsintrq_present;

namespace {
// The entry holds pointers to the globals, so code reading ipintrq directly sees the same
// registration.
struct familyq {
    int family;
    struct ifqueue** queue;
    int* present;
    int isr;
};

struct familyq queue[] = {
    {2, &ipintrq, &ipintrq_present, 2},        {28, &ip6intrq, &ip6intrq_present, 28},
    {23, &ipxintrq, &ipxintrq_present, 23},    {29, &natmintrq, &natmintrq_present, 29},
    {16, &atintrq2, &atintrq2_present, 16},    {6, &nsintrq, &nsintrq_present, 6},
};
}  // namespace

void _register_intrq(int number, struct ifqueue* q) {
    for (auto& f : queue)
        if (f.isr == number) {
            *f.queue = q;
            *f.present = 1;
        }
}

// Takes over m in every case: it is queued, or freed when the queue is full or the family unknown.
int family_enqueue(int family, struct mbuf* m) {
    for (auto& f : queue) {
        if (f.family != family)
            continue;
        // Guards the queue pointer, which is null until registration; leaving the loop frees the
        // packet below.
        if (!*f.present)
            break;
        struct ifqueue* q = *f.queue;
        unsigned s = splimp();
        if (IF_QFULL(q)) {
            IF_DROP(q);
            splx(s);
            m_freem(m);
            return osErrNoBufferSpace;
        }
        IF_ENQUEUE(q, m);
        splx(s);
        _schednetisr(f.isr);
        return 0;
    }
    m_freem(m);
    return osErrFamilyNotSupported;
}

void intrq_zero_statics(void) {
    for (auto& f : queue) {
        *f.queue = nullptr;
        *f.present = 0;
    }
}
