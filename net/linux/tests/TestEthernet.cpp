/*
 * Turns the device layer's driver calls into entries in a Port that a test can inspect. port()
 * must come first: it publishes a driver under the name once, and on later calls just resets the
 * record. Opening a channel then installs this driver's buffer and send functions in the NetUser.
 * A frame sent is copied and its buffer held until complete() returns it through txHandler, while
 * receive() passes a frame up through rxHandler. The driver functions get no Port argument, so
 * they find it through ports(), byIndex or current.
 */
#include "net/linux/tests/TestEthernet.h"
#include <string.h>
#include <map>
#include "prom/driverapi/KoralDriverApi.h"

namespace testeth {

namespace {

// Published by address and never freed; driver.driverName points into name, so name must not
// change afterwards.
struct Published {
    KoralDriver driver;
    Port port;
    std::string name;
};

std::map<std::string, Published*>& ports() {
    static std::map<std::string, Published*> all;
    return all;
}

Port* portOf(NetUser* user) {
    for (auto& entry : ports())
        for (NetUser* channel : entry.second->port.channels)
            if (channel == user)
                return &entry.second->port;
    return nullptr;
}

Port* current;  // the port of the running test: its buffers are counted

// Lowers the count of the current port, whichever port the buffer came from. The message starts
// its block, so this one delete frees the data too.
void giveBack(NetMsg* msg) {
    if (current)
        --current->buffersOut;
    delete[] reinterpret_cast<uint8_t*>(msg);
}

NetMsg* newBuffer(unsigned size) {
    auto* block = new uint8_t[sizeof(NetMsg) + 2 + 1600]();
    auto* msg = reinterpret_cast<NetMsg*>(block);
    // With the 2 spare bytes, what follows a 14-byte Ethernet header starts 16 bytes after the
    // NetMsg.
    msg->data = block + sizeof(NetMsg) + 2;
    msg->len = size;
    msg->deallocate = giveBack;
    return msg;
}

NetMsg* allocate(unsigned size) {
    if (!current || !current->hasBuffers || size > 1600)
        return nullptr;
    ++current->buffersOut;
    return newBuffer(size);
}

int send(NetUser* user, NetMsg* msg) {
    Port* p = portOf(user);
    // A refused message is neither recorded nor kept; an unknown channel gives -1.
    if (!p || p->sendResult)
        return p ? p->sendResult : -1;
    p->sent.emplace_back(msg->data, msg->data + msg->len);
    p->inFlight.push_back(msg);
    return 0;
}

void updateFilter(NetUser* user, int count, uint8_t* addresses) {
    Port* p = portOf(user);
    p->filterCounts.push_back(count);
    // Added even for a count of 0, so filters and filterCounts share their indexes.
    p->filters.emplace_back();
    if (count > 0)
        p->filters.back().assign(addresses, addresses + 6 * count);
}

int openWith(Published* pub, void* argument) {
    Port& p = pub->port;
    if (p.openResult)
        return p.openResult;
    auto* user = static_cast<NetUser*>(argument);
    user->allocate = allocate;
    user->deallocate = giveBack;
    user->sendMsg = send;
    user->updateMC_filter = p.hasFilter ? updateFilter : nullptr;
    user->netAddrLen = p.hasAddress ? 6 : 0;
    memcpy(user->ownNetAddr, mac, 6);
    user->mtu = p.mtu;
    user->arp_hwid = p.hwid;
    p.channels.push_back(user);
    return 0;
}

// The driver's open and close are plain functions, so each slot gets its own template instance to
// tell the ports apart.
Published* byIndex[4];
template <int N>
int openEntry(unsigned, void*, KoralDriver::OpenCallback, void* user) {
    return openWith(byIndex[N], user);
}
template <int N>
int closeEntry(int handle) {
    byIndex[N]->port.closed.push_back(reinterpret_cast<NetUser*>(static_cast<intptr_t>(handle)));
    return 0;
}

using OpenEntry = int (*)(unsigned, void*, KoralDriver::OpenCallback, void*);
using CloseEntry = int (*)(int);
const OpenEntry openEntries[4] = {openEntry<0>, openEntry<1>, openEntry<2>, openEntry<3>};
const CloseEntry closeEntries[4] = {closeEntry<0>, closeEntry<1>, closeEntry<2>, closeEntry<3>};

}  // namespace

Port& port(const std::string& name) {
    Published*& pub = ports()[name];
    if (!pub) {
        // The lookup above has already inserted the name, so the first port gets 0 and the fourth
        // 3.
        int index = int(ports().size()) - 1;
        pub = new Published{};
        pub->name = name;
        pub->driver.driverName = pub->name.c_str();
        pub->driver.open = openEntries[index];
        pub->driver.close = closeEntries[index];
        byIndex[index] = pub;
        Koral_driverPublish(&pub->driver);
    }
    pub->port = Port{};
    pub->port.name = name;
    current = &pub->port;
    return pub->port;
}

void receive(Port& p, const std::vector<uint8_t>& frame) {
    NetMsg* msg = newBuffer(unsigned(frame.size()));
    // newBuffer does not count, so the buffer is counted here; giveBack evens it out if p is the
    // current port.
    ++p.buffersOut;
    memcpy(msg->data, frame.data(), frame.size());
    NetUser* user = p.channels.front();
    user->rxHandler(msg, user->userRef);
}

void complete(Port& p) {
    NetMsg* msg = p.inFlight.front();
    // Taken off the list before the handler runs, so a handler that sends again finds the list
    // consistent.
    p.inFlight.erase(p.inFlight.begin());
    NetUser* user = p.channels.back();
    user->txHandler(user->userRef, msg);
}

}  // namespace testeth
