#pragma once
// The system's volumes as the set-up reaches them: read now or on a worker, watched from a
// given moment. The volume watch implements it and hands each listing to whoever the front
// names.
#include <memory>

#include "platform/VolumeProvider.h"

class VolumeFeed {
public:
    virtual VolumeProvider &provider() = 0;
    virtual std::shared_ptr<VolumeProvider> sharedProvider() = 0;
    // Whether drives are asked off the window's thread (the system's volumes).
    virtual bool listsOffThread() const = 0;
    // A listing is under way or waits for the burst to end.
    virtual bool listing() const = 0;
    // The table read at once, here.
    virtual void refresh(bool allowAutoStart) = 0;
    // On a worker where the provider lists there, else at once.
    virtual void request(bool allowAutoStart) = 0;
    // From now on every mount, unmount, rename and drive that answers again is a request.
    virtual void observe() = 0;

protected:
    ~VolumeFeed() = default;
};
