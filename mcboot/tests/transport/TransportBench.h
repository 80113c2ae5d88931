// The transports on the PROM kernel of the hosted board (EngineBench's), with
// a recording user in place of the engine, or the engine itself.
#pragma once
#include <string>
#include <vector>
#include "mcboot/tests/engine/EngineBench.h"

// What a transport reported to its user.
struct Reported {
    int operation;
    int driverId;
    int interface;
    Bytes frame;  // read events: the frame as long as its header says
};

class TransportBench : public EngineBench {
public:
    // The recording user's callback.
    static void record(void* args, void* data);
    static inline std::vector<Reported> reported;

protected:
    void SetUp() override;
    void TearDown() override;

    // A transport's control call.
    template <class Shell>
    static int control(MultiCastBootDriver::ControlOpCode code, MultiCastBootDriver::ControlArgs& args) {
        return Shell::control(1, code, &args);
    }
    // The transport-interface calls, as the engine makes them.
    template <class Shell>
    static int connectTransport(int driverId, int& interfaces) {
        MultiCastBootDriver::ControlArgs a{};
        a.connectData.driverId = driverId;
        int result = control<Shell>(MultiCastBootDriver::connect, a);
        interfaces = a.connectData.noOfInterfaces;
        return result;
    }
    template <class Shell>
    static int sendFrame(const Bytes& frame, int interface) {
        MultiCastBootDriver::ControlArgs a{};
        a.sendData.data = const_cast<char*>(reinterpret_cast<const char*>(frame.data()));
        a.sendData.size = static_cast<int>(frame.size());
        a.sendData.interface = interface;
        return control<Shell>(MultiCastBootDriver::send, a);
    }
    template <class Shell>
    static int compareAddress(const std::string& text, unsigned length) {
        MultiCastBootDriver::ControlArgs a{};
        a.compareNetworkAddressData.length = length;
        a.compareNetworkAddressData.address = const_cast<char*>(text.c_str());
        return control<Shell>(MultiCastBootDriver::compareNetworkAddress, a);
    }
    // Disconnects a transport still connected and lets its user go.
    template <class Shell, class Access>
    static void takeDown() {
        if (Access::interfaceTable) {
            MultiCastBootDriver::ControlArgs a{};
            control<Shell>(MultiCastBootDriver::disconnect, a);
        }
        Shell::deregisterEventHandler(1);
    }
    static std::string promDb(const char* key);
    static void removePromDb(const char* key);
    // Runs `work` as an interrupt handler would (signals it posts run after it).
    static void inInterrupt(void (*work)());
    static inline void (*interruptWork)() = nullptr;
};

inline int readsOf(const std::vector<Reported>& events) {
    int n = 0;
    for (auto& e : events)
        n += e.operation == MultiCastBootProtocolDriver::read;
    return n;
}
