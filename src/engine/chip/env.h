// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The envelope generator: one of eight 5-bit shape tables played at the rate
// of EP (eager: a new EP takes effect at the next block). It is also the shape
// register that programs write; every write restarts the envelope at step 0.

#include "config/config.h"
#include "chip/osc.h"

// The shapes, named after the code's bits: continue, attack, alternate, hold.
class Env1000 : public Shape {
public:
    Env1000();
};
class Env1001 : public Shape {
public:
    Env1001();
};
class Env1010 : public Shape {
public:
    Env1010();
};
class Env1011 : public Shape {
public:
    Env1011();
};
class Env1100 : public Shape {
public:
    Env1100();
};
class Env1101 : public Shape {
public:
    Env1101();
};
class Env1110 : public Shape {
public:
    Env1110();
};
class Env1111 : public Shape {
public:
    Env1111();
};

extern const Env1000 ENV_1000;
extern const Env1001 ENV_1001;
extern const Env1010 ENV_1010;
extern const Env1011 ENV_1011;
extern const Env1100 ENV_1100;
extern const Env1101 ENV_1101;
extern const Env1110 ENV_1110;
extern const Env1111 ENV_1111;

class Env : public EnvShape, public Osc {
public:
    Env(const Config& config, const Registers& registers);

    void shapeChanged() override;
};
