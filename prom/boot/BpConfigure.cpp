// The end of a BOOTP run: the replies into PromDb, then PromDb into the
// stack's interfaces and routes.
#include <initializer_list>
#include <string.h>
#include "prom/boot/BpHelpers.h"
#include "prom/boot/BpiControl.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/Assert.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"
#include "prom/kernel/PromVariant.h"

namespace {
constexpr int keyRoom = 64;
constexpr int nameMax = 31;
// Also the room per address in a list, where the last byte holds either the ":" or the closing
// zero.
constexpr int addressText = 16;  // "255.255.255.255" and its zero
constexpr int serverListMax = 40;
// Each port takes up to 31 characters plus one byte for its ":" or the closing zero, so a full set
// of ports fits.
constexpr int interfaceListRoom = bpMaxPorts * (nameMax + 1);

enum Option : int {
    subnetMask = 1,
    timeOffset = 2,
    router = 3,
    timeServer = 4,
    broadcastAddress = 28,
    tftpServer = 152,
    dumpServer = 153,
    ipcPriority = 156,
};

// "bp_<port>_" followed by `suffix`.
void portKey(char (&key)[keyRoom], const char* port, const char* suffix) {
    char* at = createKey(key, key + keyRoom, "bp_");
    at = createKey(at, key + keyRoom, port);
    at = createKey(at, key + keyRoom, "_");
    createKey(at, key + keyRoom, suffix);
}

// The option's number is the suffix here: the subnet mask of "eth0" is kept under "bp_eth0_1". The
// reader and storePromData must build the same key.
void portOptionKey(char (&key)[keyRoom], const char* port, int tag) {
    char* at = createKey(key, key + keyRoom, "bp_");
    at = createKey(at, key + keyRoom, port);
    at = createKey(at, key + keyRoom, "_");
    createKey(at, key + keyRoom, tag);
}

int portOption(const char* port, int tag, uint32_t* out, int maxWords) {
    char key[keyRoom];
    portOptionKey(key, port, tag);
    // Options are stored with their length byte in front, unlike the plain four-byte values that
    // portValue reads, hence the different last argument.
    return getPromData(key, out, maxWords, true);
}

int portValue(const char* port, const char* suffix, uint32_t* out) {
    char key[keyRoom];
    portKey(key, port, suffix);
    return getPromData(key, out, 1, false);
}

// Appends `text` to a ":"-separated list.
void appendToList(char* list, int room, const char* text) {
    size_t used = strlen(list);
    // The separator goes in only between entries and only if a byte remains after it: an empty
    // list plus "eth0" gives "eth0", and adding "eth1" gives "eth0:eth1".
    if (used && used + 1 < size_t(room))
        list[used++] = ':';
    createKey(list + used, list + room, text);
}

// The dotted addresses of `words`, ":"-separated.
void addressList(const uint32_t* words, int count, char* list, int room) {
    list[0] = 0;
    for (int i = 0; i < count; ++i) {
        char text[addressText];
        ipPrintString(words[i], text, addressText);
        appendToList(list, room, text);
    }
}

// A command vector being built: its words point into `texts` or at literals.
struct CommandVector {
    char* argv[16] = {};
    int argc = 0;
    char texts[4][addressText];
    int textsUsed = 0;

    void word(const char* text) { argv[argc++] = const_cast<char*>(text); }
    void address(uint32_t value) {
        char* text = texts[textsUsed++];
        ipPrintString(value, text, addressText);
        word(text);
    }
};

// Runs before any port is configured and needs nothing from PromDb, so the loopback interface is
// set up even when no port list is stored.
void loopback() {
    if constexpr (PromVariant::isMinboot) {
        // The small stack has no interface until "add" binds the driver.
        CommandVector add;
        for (const char* w : {"ifconfig", "lo", "add"})
            add.word(w);
        ifconfig(add.argc, add.argv);
        CommandVector lo;
        for (const char* w : {"ifconfig", "lo", "127.0.0.1", "broadcast", "127.255.255.255", "netmask", "255.0.0.0"})
            lo.word(w);
        ifconfig(lo.argc, lo.argv);
        CommandVector net;
        for (const char* w : {"route", "add", "-net", "127.0.0.0", "netmask", "255.0.0.0"})
            net.word(w);
        route(net.argc, net.argv);
    } else {
        CommandVector lo;
        for (const char* w : {"lo0", "inet", "127.0.0.1", "netmask", "255.0.0.0"})
            lo.word(w);
        Ifconfig(lo.argc, lo.argv);
    }
}

// One port's interface (and, in minboot, its routes) from its PromDb values.
void configurePort(const char* name) {
    // Minboot has to bind the driver to the interface before the later ifconfig can give it an
    // address.
    CommandVector add;
    for (const char* w : {"ifconfig", name, "add"})
        add.word(w);
    if constexpr (PromVariant::isMinboot)
        ifconfig(add.argc, add.argv);
    printCmdBuf("ifconfig", add.argv, add.argc);

    uint32_t address, mask, broadcast;
    // storePromData writes no address for a port without a reply; such a port gets no address and
    // no routes.
    if (!portValue(name, "address", &address))
        return;
    // Exactly one word must come back; otherwise the setting counts as absent and its words are
    // left out of the command.
    bool hasMask = portOption(name, subnetMask, &mask, 1) == 1;
    bool hasBroadcast = portOption(name, broadcastAddress, &broadcast, 1) == 1;

    CommandVector v;
    // Minboot's vectors start with the command name, netboot's with the interface and then the
    // address family.
    if constexpr (PromVariant::isMinboot)
        v.word("ifconfig");
    v.word(name);
    if constexpr (!PromVariant::isMinboot)
        v.word("inet");
    v.address(address);
    if (hasBroadcast) {
        v.word("broadcast");
        v.address(broadcast);
    }
    if (hasMask) {
        v.word("netmask");
        v.address(mask);
    }
    if constexpr (PromVariant::isMinboot) {
        v.word("multicast");
        ifconfig(v.argc, v.argv);
    } else {
        Ifconfig(v.argc, v.argv);
    }
    printCmdBuf("ifconfig", v.argv, v.argc);

    if constexpr (PromVariant::isMinboot) {
        // The network route below needs a mask even if the reply had none. The bytes are copied in
        // memory order because addresses are held in network byte order, so 255 must come first on
        // either kind of processor.
        if (!hasMask) {
            const uint8_t classC[4] = {255, 255, 255, 0};
            memcpy(&mask, classC, 4);
        }
        CommandVector net;
        for (const char* w : {"route", "add", "-net"})
            net.word(w);
        net.address(address & mask);
        net.word("netmask");
        net.address(mask);
        route(net.argc, net.argv);
        CommandVector multicast;
        for (const char* w : {"route", "add", "-net", "224.0.0.0", "netmask", "240.0.0.0", "gw"})
            multicast.word(w);
        multicast.address(address);
        route(multicast.argc, multicast.argv);
    }
}

// What the primary ports' replies tell the whole board.
struct BoardValues {
    BpOptVal<uint32_t> timeOffset, router, loader;
    uint32_t timeServers[serverListMax];
    int timeServerCount = 0;
    uint32_t dumpServers[serverListMax];
    int dumpServerCount = 0;
    char ipcDevices[interfaceListRoom] = {};
};

// The IPC priority is taken from any port, which is why it is handled ahead of the test for a
// primary one.
void collectBoardValues(const char* name, BoardValues& board) {
    if constexpr (!PromVariant::isMinboot) {
        // Option 156 is read by its first byte, whatever the record's length.
        char optionKey[keyRoom];
        portOptionKey(optionKey, name, ipcPriority);
        uint8_t first;
        if (getPromFirstByte(optionKey, &first)) {
            // A priority of zero keeps the port out of the device list and stores no priority for
            // it.
            if (first) {
                appendToList(board.ipcDevices, interfaceListRoom, name);
                char key[keyRoom];
                formatStringArgs(key, keyRoom, "Ipc_%s_Priority", name);
                uint32_t value = first;
                Koral_driverPromDb_put(key, &value, 4);
                Koral_driverPrintf("IPC priority, %s, priority: %u\n", name, unsigned(first));
            }
        }
    }
    uint32_t primary = 0;
    // A port with no stored flag, or one answered just through a secondary reply, adds nothing to
    // the board-wide values.
    if (portValue(name, "primary", &primary) != 1 || primary != 1)
        return;
    uint32_t word;
    // The values are independent of each other: if eth0 supplies a router but no time servers, the
    // router comes from eth0 and the time servers may still come from eth1.
    if (!board.timeOffset.hasValue && portOption(name, timeOffset, &word, 1) == 1)
        board.timeOffset.set(word);
    if (!board.router.hasValue && portOption(name, router, &word, 1) == 1)
        board.router.set(word);
    if (!board.loader.hasValue && portOption(name, tftpServer, &word, 1) == 1)
        board.loader.set(word);
    if (!board.timeServerCount)
        board.timeServerCount = portOption(name, timeServer, board.timeServers, serverListMax);
    if (!board.dumpServerCount)
        board.dumpServerCount = portOption(name, dumpServer, board.dumpServers, serverListMax);
}

// Issues the default route and publishes the collected values under board-wide PromDb names. A
// value no port supplied is not written, so an entry already in PromDb stays as it is.
void applyBoardValues(const BoardValues& board) {
    if (board.router.hasValue) {
        CommandVector v;
        if constexpr (PromVariant::isMinboot) {
            for (const char* w : {"route", "add", "default", "gw"})
                v.word(w);
            v.address(board.router.value);
            v.word("metric");
            v.word("1");
            route(v.argc, v.argv);
        } else {
            v.word("add");
            v.word("default");
            v.address(board.router.value);
            Route(v.argc, v.argv);
        }
        // The router is stored as four raw bytes in network order, while the servers below are
        // stored as text.
        Koral_driverPromDb_put("Bp_defaultRouter", &board.router.value, 4);
    } else if constexpr (PromVariant::isMinboot) {
        Koral_driverPrintf("No IP Gateway address found!!\n");
    }
    if (board.loader.hasValue) {
        char text[addressText];
        ipPrintString(board.loader.value, text, addressText);
        Koral_driverPromDb_putStr("TftpServer", text);
        Koral_driverPrintf("TFTP koral loaders, %s\n", text);
    }
    // One buffer serves both server lists in turn. It holds 40 addresses of 16 bytes each, 640
    // bytes in all, and addressList empties it before each use.
    char list[serverListMax * addressText];
    if (board.timeServerCount) {
        addressList(board.timeServers, board.timeServerCount, list, sizeof list);
        Koral_driverPromDb_putStr("ntpServers", list);
        Koral_driverPrintf("NTP servers, %s\n", list);
    }
    if (board.timeOffset.hasValue) {
        uint8_t b[4];
        memcpy(b, &board.timeOffset.value, 4);
        // The option is a signed number in network byte order, so it is assembled byte by byte: FF
        // FF F1 F0 becomes 0xFFFFF1F0, which is -3600.
        int32_t offset = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        // The longest result, "-2147483648", has 11 characters plus the zero.
        char text[12];
        formatStringArgs(text, sizeof text, "%d", int(offset));
        Koral_driverPromDb_putStr("ntpOffset", text);
        Koral_driverPrintf("NTP Offset, %s\n", text);
    }
    if (board.dumpServerCount) {
        addressList(board.dumpServers, board.dumpServerCount, list, sizeof list);
        Koral_driverPromDb_putStr("dumpServers", list);
        Koral_driverPrintf("Dump Server addresses, %s\n", list);
    }
    if (board.ipcDevices[0]) {
        char devices[interfaceListRoom];
        memcpy(devices, board.ipcDevices, sizeof devices);
        Koral_driverPromDb_putStr("internalCommunicationDevices", devices);
        Koral_driverPrintf("Internal Communication Devices, %s\n", devices);
    }
}
}  // namespace

// Must run before configureIpStack, which reads back what is written here, keyed by port name.
// Ports are listed in the order of their drivers, and that order later decides which primary
// port's values win.
void BpiControl::storePromData() {
    char interfaces[interfaceListRoom] = {};
    for (int i = 0; i < activated; ++i) {
        const char* name = etherDrivers[i]->name();
        // The name is listed before the reply is checked, so configureIpStack also visits ports
        // that got no answer.
        appendToList(interfaces, interfaceListRoom, name);
        const BpFrame& frame = *frames[i];
        if (frame.stateM == BpFrame::NoReply)
            continue;
        char key[keyRoom];
        portKey(key, name, "address");
        Koral_driverPromDb_put(key, &frame.ipAddressM.value, 4);
        portKey(key, name, "serveraddress");
        Koral_driverPromDb_put(key, &frame.ipAddressServerM.value, 4);
        // Only a reply sent straight to the port's own MAC address makes it primary, and only
        // primary ports feed the board-wide settings.
        uint32_t primary = frame.stateM == BpFrame::ReplyFromPrimary ? 1 : 0;
        portKey(key, name, "primary");
        Koral_driverPromDb_put(key, &primary, 4);
        if (frame.serverNameM.hasValue) {
            portKey(key, name, "serverName");
            Koral_driverPromDb_putStr(key, frame.serverNameM.value);
        }
        if (frame.fileNameM.hasValue) {
            portKey(key, name, "fileName");
            Koral_driverPromDb_putStr(key, frame.fileNameM.value);
        }
        for (int tag = 0; tag <= BpFrame::tagCount; ++tag) {
            if (const uint8_t* record = frame.tagsM[tag]) {
                portOptionKey(key, name, tag);
                // The record's first byte is its data length, and it is stored too: a four-byte
                // subnet mask takes five bytes.
                Koral_driverPromDb_put(key, record, record[0] + 1);
            }
        }
    }
    Koral_driverPromDb_putStr("bp_interfaces", interfaces);
}

// Works from the stored list rather than from the frames. Ports are configured first and the
// board-wide values last, since a default route needs an interface through which its gateway can
// be reached.
void BpiControl::configureIpStack() {
    loopback();
    char* stored = nullptr;
    // Without a stored list just the loopback interface is configured.
    if (Koral_driverPromDb_getStr("bp_interfaces", &stored) != 0 || !stored)
        return;
    BoardValues board;
    for (const char* at = stored; *at;) {
        const char* end = strchr(at, ':');
        size_t length = end ? size_t(end - at) : strlen(at);
        // The name and its zero must fit the 32-byte buffer below. A longer one ends the whole
        // configuration: later ports and the board-wide values are not applied.
        if (length > size_t(nameMax)) {
            _ASSERT("strlen(interface) <= 31", __FILE__, __LINE__);
            return;
        }
        char name[nameMax + 1];
        memcpy(name, at, length);
        name[length] = 0;
        configurePort(name);
        collectBoardValues(name, board);
        // Steps to the separator and then past it. In "eth0:eth1" the first pass ends at index 4
        // and the next name starts at 5; at the closing zero the loop stops.
        at += length;
        if (*at == ':')
            ++at;
    }
    applyBoardValues(board);
}
