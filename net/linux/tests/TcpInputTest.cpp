#include "net/linux/tests/TcpFixture.h"
