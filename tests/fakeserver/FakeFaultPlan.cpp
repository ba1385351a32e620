/*
 * Keeps a queue of planned faults for each request path, guarded by one mutex. add appends a fault
 * with a repeat count, take returns the front fault and drops it once its count is used up, and
 * pending sums what remains.
 */
#include "FakeFaultPlan.h"

void FakeFaultPlan::add(const std::string& path, const FakeFault& fault, int count)
{
    if (count <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plan[path].push_back(Entry{fault, count});
}

std::optional<FakeFault> FakeFaultPlan::take(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plan.find(path);
    if (it == m_plan.end() || it->second.empty())
        return std::nullopt;
    Entry& front = it->second.front();
    FakeFault fault = front.fault;
    // After add(p, f, 2), two takes return f and a third take returns nullopt.
    if (--front.remaining == 0)
        it->second.pop_front();
    return fault;
}

void FakeFaultPlan::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plan.clear();
}

int FakeFaultPlan::pending(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_plan.find(path);
    int total = 0;
    if (it != m_plan.end()) {
        for (const auto& e : it->second)
            total += e.remaining;
    }
    return total;
}
