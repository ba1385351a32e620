/*
 * Forwards the login's settings calls to whatever runner the lookup returns at each call. An empty
 * lookup or a null runner gives an empty list and false.
 */
#include "RunnerLoginHost.h"

#include "FSAppRunner.h"

RunnerLoginHost::RunnerLoginHost(RunnerLookup runner) : m_runner(std::move(runner)) {}

bool RunnerLoginHost::hasRunner() const { return m_runner && m_runner() != nullptr; }

RecordList RunnerLoginHost::getSettings()
{
    Ombrix::Sync::FSAppRunner* runner = m_runner ? m_runner() : nullptr;
    return runner ? runner->getSettings() : RecordList();
}

bool RunnerLoginHost::setSettings(RecordList& settings)
{
    Ombrix::Sync::FSAppRunner* runner = m_runner ? m_runner() : nullptr;
    return runner && runner->setSettings(settings);
}
