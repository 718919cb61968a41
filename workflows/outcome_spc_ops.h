#pragma once
// The SPC printer's operations as the workflows reach them: whatever is sent to the printer (a
// detach, a file, a feature command) changes it, for the run that sends it.
#include "workflows/run_outcome.h"
#include "workflows/spc_printer_ops.h"

class COutcomeSpcOps : public ISpcPrinterOps {
public:
    explicit COutcomeSpcOps(ISpcPrinterOps*& target) : m_target(target) {}

    bool Detach() override
    {
        RunChanged();
        return m_target->Detach();
    }
    bool WaitForState(DWORD state) override { return m_target->WaitForState(state); }
    bool WaitForStateBlocking(DWORD state) override { return m_target->WaitForStateBlocking(state); }
    bool DownloadFile(const CString& path) override
    {
        RunChanged();
        return m_target->DownloadFile(path);
    }
    void SendFeatureCommand(BYTE sequence, BYTE parameter, BYTE command, BYTE interfaceNo) override
    {
        RunChanged();
        m_target->SendFeatureCommand(sequence, parameter, command, interfaceNo);
    }
    CString TraceStrings() override { return m_target->TraceStrings(); }
    DfuTargetIds DeviceIds() override { return m_target->DeviceIds(); }

private:
    ISpcPrinterOps*& m_target;
};
