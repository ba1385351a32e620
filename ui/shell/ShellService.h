#pragma once

#include <memory>
#include <utility>

namespace Ombrix::Sync {

// One long-lived piece the application object owns and stops at exit: the quick-edit worker,
// the local endpoint or the runner. shutdown() stops its threads and returns true when nothing of
// it runs any more (false: work of it still runs, for example a request past the time limit).
class ShellService {
public:
    virtual ~ShellService() = default;
    virtual bool shutdown() = 0;
};

// A service held by its own type, so the owner keeps typed access to it.
template <typename T>
class OwnedService : public ShellService {
public:
    explicit OwnedService(std::unique_ptr<T> object) : object_(std::move(object)) {}
    bool shutdown() override { return !object_ || object_->shutdown(); }
    T* get() const { return object_.get(); }

private:
    std::unique_ptr<T> object_;
};

} // namespace Ombrix::Sync
