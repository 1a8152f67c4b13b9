#pragma once

#include "queuewarden/core/ServerQueues.h"
#include "shared/core/HostConnection.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class Dialogs;
class FtpSession;
class HostCaller;

// The server's registration with the host: the connection settings checked, the queue pair made sure of, and
// the FTP login that sends the two host command lines, with what it came to (outcome()). A host that cannot be
// reached is not asked about: it is logged once and tried again by itself with growing pauses
// (kHostAwayFirstPauseSeconds up to kHostAwayLongestPauseSeconds) until it answers. Settings that are missing or
// refused ask for setup, which may run a registration of its own from inside this one (that one then counts).
//
// The FTP step runs in FtpSession::run's local event loop: the window keeps painting, the service's watchdog
// keeps being fed by the main loop's timers, and a signal or Exit (abandon()) can still stop the job before its
// host commands. Never throws.
class Registration : public QObject
{
    Q_OBJECT

public:
    // While the host cannot be reached, it is tried again after this pause, doubled after each failed try up
    // to kHostAwayLongestPauseSeconds.
    static constexpr int kHostAwayFirstPauseSeconds = 30;
    static constexpr int kHostAwayLongestPauseSeconds = 300;

    // How the last registration ended.
    enum class Outcome {
        None,            // none ran yet
        Done,            // the queue pair exists and the host has the registration
        SettingsMissing, // a connection setting is missing or unusable: nothing reached the host
        Refused,         // the host refused the sign-on or the queue pair: a person must act
        HostAway         // the host could not be reached: tried again by itself
    };

    // calls: the server's host calls (the queue pair's check runs there). settingsPath: read afresh for every
    // registration. dialogs: for what needs a person.
    Registration(std::shared_ptr<ServerQueues> queues, HostCaller& calls, QString settingsPath, Dialogs& dialogs,
                 QObject* parent = nullptr);

    // What a registration does when the settings are missing or wrong: the window's setup command.
    void setSetupCommand(std::function<void()> setup) { m_setup = std::move(setup); }
    // Without a person at the screen: a refused sign-on ends the registration at once (no second sign-on over
    // FTP), and nothing asks for setup.
    void setUnattended(bool unattended) { m_unattended = unattended; }

    // A registration from the start (the pauses of a host that was away start again).
    void run();
    // The server ends: a registration under way stops its FTP job before the host commands, none starts later.
    void abandon();

    bool running() const { return m_running > 0; }
    Outcome outcome() const { return m_outcome; }
    // The host refused the sign-on of the server (a reader or a reply met it after the registration).
    void markRefused() { m_outcome = Outcome::Refused; }

    // What is wrong with the connection settings for reading, and what to do; empty when nothing is.
    QString settingsProblem() const { return settingsProblemIn(m_settingsPath, m_unattended); }
    // The same for a settings file; unattended: what to do is said for a person without the window.
    static QString settingsProblemIn(const QString& settingsPath, bool unattended);

    // The queue pair, user and password of the last registration that got as far as the host.
    const QueueLocation& where() const { return m_where; }
    const QString& user() const { return m_user; }
    const QString& password() const { return m_password; }
    // That sign-on put back on the queues after a setup dialog was cancelled: what was typed there and not
    // saved is never used.
    void restoreSignOn();

signals:
    void logLine(const QString& line);
    // The server's state in a few words; empty when all is well.
    void statusChanged(const QString& status);
    void captionChanged(const QString& caption);
    void logCleared();
    // running() changed.
    void runningChanged();
    // The queue pair's check had to create the request queue (whatever the old one held is gone).
    void requestQueueCreated();
    // A registration got through (after a retry too).
    void registered();
    // A try again after an outage met a refused sign-on (unattended: nobody was asked).
    void signonRefused(const QString& text);

private:
    // One registration: its number (a later one supersedes it) and whether it tries again after an outage.
    struct Attempt
    {
        int number;
        bool retry;
    };

    void registerOnce(bool retry);
    bool superseded(const Attempt& attempt) const;
    void askSetup();
    void setCaption(const Attempt& attempt, const QString& queue);
    void endAs(const Attempt& attempt, Outcome result);
    void hostAway(const Attempt& attempt, const QString& error);
    // A setting is missing (problem empty) or cannot be used (problem shown): setup is asked for.
    void refuseSettings(const Attempt& attempt, const QString& problem);
    // The connection settings read and checked, the security for every connection decided; false when the
    // registration ends here.
    bool takeSettings(const Attempt& attempt);
    // The queue pair made sure of; false when the registration ends here. A refusal sets result and may go on
    // (the FTP login says more).
    bool makeSureOfQueuePair(const Attempt& attempt, Outcome* result);
    // The FTP login with the two host command lines; false when the registration ends here.
    bool sendRegistration(const Attempt& attempt, Outcome* result);
    // value: HostCCSID as the settings hold it.
    void applyHostCodePage(const QString& value);
    void log(const QString& line) { emit logLine(line); }

    const std::shared_ptr<ServerQueues> m_queues;
    HostCaller& m_calls;
    const QString m_settingsPath;
    Dialogs& m_dialogs;
    FtpSession* m_ftp;
    std::function<void()> m_setup;
    bool m_unattended = false;

    QueueLocation m_where;
    QString m_user;
    QString m_password;
    HostConnection m_connection; // as read for the registration: its FTP job and a sign-on anew
    int m_registrations = 0;
    int m_running = 0;
    bool m_ftpRunning = false;
    bool m_abandoned = false;
    Outcome m_outcome = Outcome::None;
    QTimer m_retry;
    int m_hostAwayPauseSeconds = kHostAwayFirstPauseSeconds;
};

// What the server tells the host about itself: the name of its queue pair and the host command line it sends
// over FTP.

// The request queue of a host user: "TMQ" and the user in capitals, cut to 9 characters so that the reply
// queue (the same name and "O") still fits the 10 characters of a host object name.
QString queueNameFor(const QString& user);

// "RCMD SETRXBOOK USER(<user>) PCPATH(*SAME) VERSION(V2) DQNAME(<library>/<queue>)"; the user keeps its case.
QString serverRegistrationLine(const QString& user, const QString& dataLib, const QString& queueName);

// "Data Queue Server - Queue <queue> Library <library>"
QString registrationCaption(const QString& queueName, const QString& dataLib);

// The message shown when the stored user is not a valid host user name.
QString invalidHostUserMessage(const QString& user);
