#pragma once

#include <QString>

#include <memory>
#include <mutex>

namespace ibmi {
class DataQueue;
class HostSystem;
class Program;
} // namespace ibmi

// What the program knows of the host from its start to its end: the system and data library the user works
// with, the host objects made for them (the system object, the program object that lists libraries, the
// queue pair of the server) and what is believed of them. One per process (hostState()); both programs and
// all their threads go through it.
//
// Threads: the queue server's reader thread may replace the system object and the queue pair (after a read
// error) while the window thread writes to the request queue. Every accessor copies under one lock, and an
// object, once copied, stays valid for its holder even after it was replaced. Nothing here talks to the
// host; the host work of a replacement happens before it is published (see queuewarden/core/QueuePair.h).
class HostState
{
public:
    // The host system and data library the user works with now (settings "Host" and "DataLib" of section
    // "Transfer", or what a setup dialog shows).
    QString systemName() const;
    void setSystemName(const QString& name);
    QString library() const;
    void setLibrary(const QString& library);

    // Whether the ODBC driver manager answered the last listing of the configured systems.
    bool driverAnswered() const;
    void setDriverAnswered(bool answered);

    // Whether the user space the library listing uses is believed to exist on the host.
    bool userSpaceExists() const;
    void setUserSpaceExists(bool exists);

    // The system object (null before anything was defined) and the program object bound to it.
    std::shared_ptr<ibmi::HostSystem> system() const;
    std::shared_ptr<ibmi::Program> program() const;
    // Replaces the program object alone (the listing's tests put one in that fails).
    void setProgram(std::shared_ptr<ibmi::Program> program);

    // A new system object and program object for the listing of the configured systems.
    void useListingObjects(std::shared_ptr<ibmi::HostSystem> system, std::shared_ptr<ibmi::Program> program);
    // What a setup dialog does when the user picks a host: `system` (defined already) becomes the system
    // object, the program object (made when there is none) is bound to it, and the user space is believed gone.
    void defineChosenSystem(std::shared_ptr<ibmi::HostSystem> system);
    // Whether a setup dialog already defined the system object for the host `name`; a dialog then keeps it
    // (and its connections and user space) instead of defining it again.
    bool isChosenSystem(const QString& name) const;
    // Forgets that a setup dialog defined the system object (tests start from a program start).
    void forgetChosenSystem();

    // The server's request and reply queues; null before the pair was first made.
    std::shared_ptr<ibmi::DataQueue> requestQueue() const;
    std::shared_ptr<ibmi::DataQueue> replyQueue() const;
    // Makes `system`, `request` and `reply` the current pair and returns the system object of the pair it
    // replaced when nothing else uses it any more (the caller retires it, outside the lock); null otherwise.
    std::shared_ptr<ibmi::HostSystem> publishQueuePair(std::shared_ptr<ibmi::HostSystem> system,
                                                       std::shared_ptr<ibmi::DataQueue> request,
                                                       std::shared_ptr<ibmi::DataQueue> reply);

private:
    mutable std::mutex m_mutex;
    QString m_systemName;
    QString m_library;
    std::shared_ptr<ibmi::HostSystem> m_system;
    std::shared_ptr<ibmi::Program> m_program;
    std::shared_ptr<ibmi::DataQueue> m_requestQueue;
    std::shared_ptr<ibmi::DataQueue> m_replyQueue;
    bool m_driverAnswered = false;
    bool m_chosenBySetup = false;
    bool m_userSpaceExists = false;
};

// The process's host state.
HostState& hostState();
