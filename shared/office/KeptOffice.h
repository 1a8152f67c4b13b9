#pragma once

#include "shared/office/OfficeProcess.h"

#include <QString>

#include <memory>

// An office that a server keeps running for the programs it starts (they find it through kLentPipeVariable):
// a private profile and a pipe only this user can reach, warmed up at its start (the spreadsheet module, the
// workbook formats and the printer list loaded once, nothing printed), and watched. Every call blocks and has a
// bound. The object lives on one thread, which must live as long as the office (the office ends with the thread
// that started it); only kill() may come from another.
class KeptOffice
{
public:
    // The environment variable in which a program that starts another lends it the office it keeps running:
    // the office's pipe name.
    static constexpr const char* kLentPipeVariable = "RXBOOK_OFFICE_PIPE";

    struct Options
    {
        QString sofficePath = OfficeProcess::program();
        // From the start until the office accepts its connection, and for the warm-up.
        int startSeconds = 60;
        // How long a check may wait for an answer.
        int answerSeconds = 10;
    };

    // What a check found.
    struct Health
    {
        bool answers = false;
        int leftOpen = 0; // workbooks the last program left open, now closed
        QString problem;  // why it does not answer
    };

    explicit KeptOffice(Options options);
    KeptOffice() : KeptOffice(Options{}) {}
    ~KeptOffice(); // stop()
    KeptOffice(const KeptOffice&) = delete;
    KeptOffice& operator=(const KeptOffice&) = delete;

    // Starts and warms up the office. Throws UserError with the reason; nothing runs then.
    void start();
    bool isRunning();
    // Whether the office answers within answerSeconds; closes what a program left open in it. An office that
    // does not answer is killed.
    Health check();
    // Workbooks loaded since the start, counted by the office's own load events (the warm-up not counted; a
    // workbook of several sheets, loaded twice, counts twice).
    int workbooksLoaded() const;
    qint64 residentKiB() const;
    QString pipeName() const;
    qint64 processId() const;
    // Asks the office to end, within a bound; then nothing of it is left.
    void stop();
    // Ends it at once, from any thread.
    void kill();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
