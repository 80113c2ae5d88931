// What a network stack and BOOTP call of each other, and all that a stack
// takes from prom/boot.
//
// The stack's last start-up level posts `configIP` as a signal: it starts
// the BOOTP run.
//
// BOOTP configures the stack through its configuration commands, called with
// argument vectors (each vector ends with a null entry). netboot's stack
// provides Ifconfig and Route, whose vectors start with the first argument;
// minboot's provides ifconfig and route, whose vectors start with the
// command name.
#pragma once

void configIP(void* = nullptr);

int Ifconfig(int argc, char** argv);
int Route(int argc, char** argv);
int ifconfig(int argc, char** argv);
// The command shares its name with the stacks' routing record (struct route).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int route(int argc, char** argv);
#pragma GCC diagnostic pop
