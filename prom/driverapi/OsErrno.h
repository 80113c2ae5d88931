// The one error numbering of both network stacks, the socket drivers and the
// driver C library. Inside a stack a function answers 0 or one of these,
// positive; a socket call at a driver boundary answers it negated.
#pragma once

enum OsErrno : int {
    osErrNotPermitted = 1,
    osErrNoEntry = 2,             // unknown accept filter or management-variable name
    osErrInvalidState = 3,
    osErrNoDevice = 4,            // no such device or interface
    osErrBadDescriptor = 5,
    osErrWouldBlock = 6,          // also reported in place of osErrNoBufferSpace by the socket drivers
    osErrNoMemory = 8,            // an allocation, a table slot or a receive budget ran out
    osErrAccessDenied = 9,
    osErrBadAddress = 10,         // an option value missing although a length is given
    osErrInUse = 11,              // e.g. a route that is still referenced
    osErrExists = 12,
    osErrServiceMissing = 13,     // call table not bound, no published driver, no link-level address
    osErrInvalid = 14,
    osErrSocketTableFull = 15,
    osErrBrokenPipe = 17,
    osErrNameTooLong = 18,
    osErrSocketGroupOption = 20,  // answered for the socket-group option 0x1013
    osErrSocketGroupJoin = 22,    // answered by join_socket_group and for the option 0x1012
    osErrNoMoreSockets = 29,
    osErrProtocol = 31,
    osErrNotSocket = 36,
    osErrDestinationRequired = 40,
    osErrMessageTooLong = 41,
    osErrWrongProtocolType = 42,
    osErrNoProtocolOption = 43,
    osErrProtocolNotSupported = 44,
    osErrSocketTypeNotSupported = 45,
    osErrNotSupported = 46,
    osErrFamilyNotSupportedByProtocol = 47,
    osErrFamilyNotSupported = 48,
    osErrAddressInUse = 49,
    osErrAddressNotAvailable = 50,
    osErrNetworkDown = 51,
    osErrNetworkUnreachable = 52,
    osErrConnectionAborted = 54,
    osErrConnectionReset = 55,
    osErrNoBufferSpace = 56,
    osErrAlreadyConnected = 57,
    osErrNotConnected = 58,
    osErrTimedOut = 60,
    osErrConnectionRefused = 61,
    osErrHostDown = 62,
    osErrHostUnreachable = 63,
    osErrAlreadyInProgress = 64,
    osErrInProgress = 65,
    osErrSourceHostIsolated = 66,
    osErrRouteLoops = 69,         // a gateway route that loops to itself
    osErrNoSuchProcess = 103,
    osErrInterrupted = 104,
    osErrOutOfRange = 134,
    osErrTooManyMemberships = 229,
    osErrRestart = 0xFFFF,        // internal; never returned to a socket user
};
