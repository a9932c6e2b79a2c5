#pragma once
// Helpers for the layer's tests: a presenter that records every message box
// and error display instead of showing it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/vcl/application.h"

struct RecordingPresenter {
    std::vector<TMessageRequest> shown;
    int answer = IDOK;

    RecordingPresenter() {
        Application->Presenter = [this](const TMessageRequest& r) {
            shown.push_back(r);
            return answer;
        };
    }
    ~RecordingPresenter() {
        Application->Presenter = nullptr;
        Application->OnModalShow = nullptr;
    }
};
