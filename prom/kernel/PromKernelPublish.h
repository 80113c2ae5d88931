// The static publish list: every driver object holds one record naming its
// publish function; start-up calls them all with the PromInterface area.
#pragma once
#include "prom/driverapi/PromInterface.h"

class PromKernelPublish {
public:
    using PublishFunction = void (*)(PromInterface* area);

    PromKernelPublish(PublishFunction publish);
    // Calls every publish function, newest record first.
    static void publishAll(PromInterface* area);

    PromKernelPublish* next;
    PublishFunction publish;

    static PromKernelPublish* list;
};

#if defined(__i386__)
static_assert(sizeof(PromKernelPublish) == 8, "PromKernelPublish is 8 bytes");
#endif
