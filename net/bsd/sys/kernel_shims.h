// The BSD kernel services the stack calls, as this environment provides them:
// nothing sleeps, there is one address space, every caller is privileged.
#pragma once
#include "net/bsd/sys/bsd_types.h"

void wakeup(void* chan);
int tsleep(void* chan, int priority, const char* wmesg, int timo);
int suser(void* p);
int suser_xxx(void* cred, void* p, int flag);
int copyin(const void* udaddr, void* kaddr, size_t len);
int copyout(const void* kaddr, void* udaddr, size_t len);
int useracc(caddr_t addr, int len, int rw);
void vslock(caddr_t addr, u_int len);
void vsunlock(caddr_t addr, u_int len);
void port_init();
int getenv_int(const char* name, int* data);
void* hashinit(int elements, int type, u_long* hashmask);
void* phashinit(int elements, int type, u_long* nentries);
int microtime(struct timeval* tv);
int getmicrotime(struct timeval* tv);
void getmicrouptime(struct timeval* tv);
int tvtohz(struct timeval* tv);
int log(int level, const char* format, ...);

enum uio_seg { UIO_USERSPACE = 0, UIO_SYSSPACE = 1, UIO_NOCOPY = 2 };
enum uio_rw { UIO_READ = 0, UIO_WRITE = 1 };

struct iovec {
    void* iov_base;
    size_t iov_len;
};

struct uio {
    struct iovec* uio_iov;
    int uio_iovcnt;
    int64_t uio_offset;
    int uio_resid;
    int uio_segflg;  // enum uio_seg
    int uio_rw;      // enum uio_rw
};

#if defined(__i386__)
static_assert(sizeof(struct uio) == 28 && offsetof(struct uio, uio_resid) == 16, "uio layout");
#endif

int uiomove(caddr_t cp, int n, struct uio* uio);

// A socket-buffer account.
struct uidinfo {
    void* ui_hash_next;
    void* ui_hash_prev;
    rlim_t ui_sbsize;
    long ui_proccnt;
    int ui_uid;
    u_short ui_ref;
};

int chgsbsize(struct uidinfo* uip, u_long* hiwat, u_long to, rlim_t max);

// Forgets this driver's random generator (the next draw makes a new one).
void rnd_init();
