#pragma once
// For tests that check what an agent answers, not when: stretches the SNMP
// clients' poll schedule tenfold for a scope, so a real agent that a
// loaded machine slows down is still heard. Timing tests do without it.

#include "engine/SNMPClient.h"

class PatientClients {
public:
    PatientClients() { SNMPClient::SetPollStepForTesting(10 * SNMPClient::kPollStepMs); }
    ~PatientClients() { SNMPClient::SetPollStepForTesting(0); }
    PatientClients(const PatientClients&) = delete;
    PatientClients& operator=(const PatientClients&) = delete;
};
