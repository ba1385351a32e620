#pragma once

#include <memory>
#include <utility>

namespace Ombrix::Sync {

// One long-lived piece the application object owns and stops at exit: the quick-edit worker,
// the local endpoint or the runner. shutdown() stops its threads and returns when they are gone.
class ShellService {
public:
    virtual ~ShellService() = default;
    virtual void shutdown() = 0;
};

// A service held by its own type, so the owner keeps typed access to it.
template <typename T>
class OwnedService : public ShellService {
public:
    explicit OwnedService(std::unique_ptr<T> object) : object_(std::move(object)) {}
    void shutdown() override
    {
        if (object_)
            object_->shutdown();
    }
    T* get() const { return object_.get(); }

private:
    std::unique_ptr<T> object_;
};

} // namespace Ombrix::Sync
