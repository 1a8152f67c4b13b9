/*
 * Holds the host settings, system, program and queue objects that the whole process shares. Each
 * method locks the one mutex, and the getters return copies, so a shared object stays alive for
 * its caller even if another thread replaces it. The mutex guards the members, not later use of
 * the objects they point to.
 */
#include "shared/host/HostState.h"

#include "shared/host/DataQueue.h"
#include "shared/host/HostSystem.h"
#include "shared/host/Program.h"

// Built on the first call, which C++ makes thread-safe for a local static.
HostState& hostState()
{
    static HostState state;
    return state;
}

QString HostState::systemName() const
{
    std::lock_guard lock(m_mutex);
    return m_systemName;
}

void HostState::setSystemName(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_systemName = name;
}

QString HostState::library() const
{
    std::lock_guard lock(m_mutex);
    return m_library;
}

void HostState::setLibrary(const QString& library)
{
    std::lock_guard lock(m_mutex);
    m_library = library;
}

bool HostState::driverAnswered() const
{
    std::lock_guard lock(m_mutex);
    return m_driverAnswered;
}

void HostState::setDriverAnswered(bool answered)
{
    std::lock_guard lock(m_mutex);
    m_driverAnswered = answered;
}

bool HostState::userSpaceExists() const
{
    std::lock_guard lock(m_mutex);
    return m_userSpaceExists;
}

void HostState::setUserSpaceExists(bool exists)
{
    std::lock_guard lock(m_mutex);
    m_userSpaceExists = exists;
}

std::shared_ptr<ibmi::HostSystem> HostState::system() const
{
    std::lock_guard lock(m_mutex);
    return m_system;
}

std::shared_ptr<ibmi::Program> HostState::program() const
{
    std::lock_guard lock(m_mutex);
    return m_program;
}

void HostState::setProgram(std::shared_ptr<ibmi::Program> program)
{
    std::lock_guard lock(m_mutex);
    m_program = std::move(program);
}

// One lock covers both assignments, so no other method sees only one of them done. The chosen and
// user space flags stay as they were.
void HostState::useListingObjects(std::shared_ptr<ibmi::HostSystem> system, std::shared_ptr<ibmi::Program> program)
{
    std::lock_guard lock(m_mutex);
    m_system = std::move(system);
    m_program = std::move(program);
}

void HostState::defineChosenSystem(std::shared_ptr<ibmi::HostSystem> system)
{
    std::lock_guard lock(m_mutex);
    m_system = std::move(system);
    if (!m_program)
        m_program = std::make_shared<ibmi::Program>();
    m_program->setSystem(m_system);
    m_chosenBySetup = true;
    // The user space belonged to a job of the previous system, so the next listing has to create
    // one.
    m_userSpaceExists = false;
}

bool HostState::isChosenSystem(const QString& name) const
{
    std::lock_guard lock(m_mutex);
    return m_chosenBySetup && m_system && m_system->SystemName() == name;
}

// The system object stays in place, but isChosenSystem now answers false, so the next
// chooseHostSystem defines a new one.
void HostState::forgetChosenSystem()
{
    std::lock_guard lock(m_mutex);
    m_chosenBySetup = false;
}

std::shared_ptr<ibmi::DataQueue> HostState::requestQueue() const
{
    std::lock_guard lock(m_mutex);
    return m_requestQueue;
}

std::shared_ptr<ibmi::DataQueue> HostState::replyQueue() const
{
    std::lock_guard lock(m_mutex);
    return m_replyQueue;
}

std::shared_ptr<ibmi::HostSystem> HostState::publishQueuePair(std::shared_ptr<ibmi::HostSystem> system,
                                                              std::shared_ptr<ibmi::DataQueue> request,
                                                              std::shared_ptr<ibmi::DataQueue> reply)
{
    std::lock_guard lock(m_mutex);
    // A system object the program object still uses keeps its connections: its user space lives in them.
    std::shared_ptr<ibmi::HostSystem> replaced;
    // Returns an old queue's system only if neither the new pair nor the program object uses it.
    // With old queues on A and a new pair on B, the caller gets A, or null while the program is
    // still bound to A.
    for (const auto& old : {m_requestQueue, m_replyQueue}) {
        if (old && old->system_() && old->system_() != system && !(m_program && m_program->system_() == old->system_()))
            replaced = old->system_();
    }
    // The moves come after the loop, which needs the old queues and compares with system; a
    // moved-from pointer is empty.
    m_system = std::move(system);
    m_requestQueue = std::move(request);
    m_replyQueue = std::move(reply);
    return replaced;
}
