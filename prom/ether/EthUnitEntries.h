// The entry functions of units 0 to 3 of one chip family, generated once:
// each finds its device in the kind's table and calls the member.
#pragma once
#include "prom/ether/EthDevice.h"

// The entry functions carry no device argument, so the unit number is built into a set of static
// functions for each U. The device is looked up in K.drvArray at each call, so a table can be
// handed out before its device exists; until then the entries return a failure value or do
// nothing.
template <EthDeviceKind& K>
struct EthUnitTables {
    template <int U>
    struct Unit {
        static EthDevice* dev() { return K.drvArray[U]; }
        static int init() { return dev() ? dev()->init() : -1; }
        static int start() { return dev() ? dev()->start() : -1; }
        // A missing device gives -2 here, unlike the -1 of the other int entries. The user
        // argument is the client's channel record.
        static int open(unsigned mode, void*, KoralDriver::OpenCallback, void* user) {
            return dev() ? dev()->open(mode, static_cast<NetUser*>(user)) : -2;
        }
        static int control(int, unsigned code, void* arg) { return dev() ? dev()->control(code, arg) : -1; }
        // The handle is the channel's address held in an int, which needs a platform where a
        // pointer fits into one.
        static int close(int handle) {
            return dev() ? dev()->close(reinterpret_cast<NetUser*>(static_cast<intptr_t>(handle))) : -1;
        }
        static NetMsg* allocate(unsigned size) { return dev() ? dev()->allocate(size) : nullptr; }
        static void deallocate(NetMsg* msg) {
            if (dev())
                dev()->deallocate(msg);
        }
        static int send(NetUser* user, NetMsg* msg) { return dev() ? dev()->send(user, msg) : -1; }
        static int vexSendMsg(NetMsg* msg, SendReqInfo* request, EthTxHandler handler, void* userPrivate) {
            return dev() ? dev()->vexSendMsg(msg, request, handler, userPrivate) : -1;
        }
        static void set_multicast_list(NetUser* user, int count, uint8_t* addresses) {
            if (dev())
                dev()->set_multicast_list(user, count, addresses);
        }
        static unsigned getBufBytesAvail() { return dev() ? dev()->getBufBytesAvail() : 0; }

        // The order must follow the members of EthUnitEntries, since the initialization goes by
        // position.
        static constexpr EthUnitEntries entries = {init,       start,      open,
                                                   control,    close,      allocate,
                                                   deallocate, send,       vexSendMsg,
                                                   set_multicast_list, getBufBytesAvail};
    };

    // With a larger ethUnits the added places would be null without a compile error, so units must
    // be added here as well.
    static constexpr const EthUnitEntries* table[ethUnits] = {&Unit<0>::entries, &Unit<1>::entries,
                                                               &Unit<2>::entries, &Unit<3>::entries};
};
