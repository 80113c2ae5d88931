// The texts of a multicast transport's driver: the name it is published
// under and the lines for an open without owner, a second user and a close
// with a wrong instance (null: no line).
#pragma once

struct TransportTexts {
    const char* driverTag;
    const char* ownerZero;
    const char* oneUser;
    const char* wrongInstance;
};
