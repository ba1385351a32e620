/*
 * Derived test fixtures get fresh recorders for each test. SetUp installs this fixture's recording
 * objects as the process-wide prompts, notifier, clipboard and opener and fixes the product name.
 * TearDown installs null for each of the four, so nothing later reaches this test's recorders.
 * Derived fixtures call the base SetUp first and its TearDown last.
 */
#pragma once

#include <RecordingClipboard.h>
#include <RecordingDesktopRunner.h>
#include <RecordingDesktopWindows.h>
#include <RecordingNotifier.h>
#include <RecordingPrompts.h>

#include <Custom.h>
#include <DesktopClipboard.h>
#include <DesktopNotifier.h>
#include <DesktopPrompts.h>
#include <RecordingOpener.h>

#include <gtest/gtest.h>

#include <memory>

// The desktop pieces every shell test needs: a scripted runner and windows, and the recording
// prompts, notifier, clipboard and opener installed for the process while the test runs.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ombrix::DesktopPrompts::install(prompts);
        Ombrix::DesktopNotifier::install(notifier);
        Ombrix::DesktopClipboard::install(clipboard);
        Ombrix::DesktopOpener::install(opener);
        // Fixed so that texts including the product name compare the same in every test; TearDown
        // leaves it set.
        Ombrix::Sync::Custom::gProductName = "Ombrix";
    }
    void TearDown() override
    {
        Ombrix::DesktopPrompts::install(nullptr);
        Ombrix::DesktopNotifier::install(nullptr);
        Ombrix::DesktopClipboard::install(nullptr);
        Ombrix::DesktopOpener::install(nullptr);
    }

    std::vector<std::string> noticeBodies() const
    {
        std::vector<std::string> out;
        for (const auto& n : notifier->notices())
            out.push_back(n.body);
        return out;
    }

    Ombrix::Sync::RecordingDesktopRunner runner;
    Ombrix::Sync::RecordingDesktopWindows windows;
    // Tests set this to false to make runnerGetter return null. The getter reads it at each call,
    // so it can change after construction.
    bool haveRunner = true;
    std::function<Ombrix::Sync::DesktopRunner*()> runnerGetter = [this]() -> Ombrix::Sync::DesktopRunner* {
        return haveRunner ? &runner : nullptr;
    };
    std::shared_ptr<Ombrix::RecordingPrompts> prompts = std::make_shared<Ombrix::RecordingPrompts>();
    std::shared_ptr<Ombrix::RecordingNotifier> notifier = std::make_shared<Ombrix::RecordingNotifier>();
    std::shared_ptr<Ombrix::RecordingClipboard> clipboard = std::make_shared<Ombrix::RecordingClipboard>();
    std::shared_ptr<Ombrix::RecordingOpener> opener = std::make_shared<Ombrix::RecordingOpener>();
};
