#pragma once

#include <QString>

// What the server tells the host about itself: the name of its queue pair and the two host command lines
// it sends over FTP.

// The request queue of a host user: "TMQ" and the user in capitals, cut to 9 characters so that the reply
// queue (the same name and "O") still fits the 10 characters of a host object name.
QString queueNameFor(const QString& user);

// "RCMD SETRXBOOK USER(<user>) PCPATH(*SAME) VERSION(V2) DQNAME(<library>/<queue>)"; the user keeps its case.
QString serverRegistrationLine(const QString& user, const QString& dataLib, const QString& queueName);

// "Data Queue Server - Queue <queue> Library <library>"
QString registrationCaption(const QString& queueName, const QString& dataLib);

// The message shown when the stored user is not a valid host user name.
QString invalidHostUserMessage(const QString& user);
