#pragma once
// A history record's proxies as an action from outside the window asks for them. The proxy
// batches implement it.
#include "Models.h"

class RecordProxies {
public:
    virtual void generate(const CardRecord &record) = 0;

protected:
    ~RecordProxies() = default;
};
