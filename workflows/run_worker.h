#pragma once
// A workflow's worker that takes its run over from the button's handler: the busy lamp is lit
// while the body runs, and the run reports once the lamp is out (or, cancelled, as the worker
// unwinds).
#include <functional>
#include <memory>

#include "dfu/panel_services.h"
#include "dfu/worker_threads.h"
#include "workflows/run_outcome.h"

// False when no thread could be made: the run stays with the caller, its current run again.
inline bool StartRunWorker(CWorkerThreads& threads, IPanel& panel, std::unique_ptr<CRunOutcome>& run,
                           std::function<void()> body)
{
    struct Param {
        IPanel& panel;
        std::unique_ptr<CRunOutcome> run;
        std::function<void()> body;
    };
    auto* param = new Param{panel, std::move(run), std::move(body)};
    param->run->LetGo();
    DWORD id = 0;
    const auto worker = threads.Start(
        [](LPVOID p) -> DWORD {
            const std::unique_ptr<Param> param(static_cast<Param*>(p));
            param->run->Adopt();
            param->panel.SetBusyLamp(true);
            param->body();
            param->panel.SetBusyLamp(false);
            param->run.reset();
            return 0;
        },
        param, id);
    if (worker) return true;
    run = std::move(param->run);
    delete param;
    run->Adopt();
    return false;
}
