/*
 * Checks that the recording prompts hand out scripted answers in queued order, answer No and give
 * no folder once the script runs out, and record every prompt with its secret flag and initial
 * value.
 */
#include "RecordingPrompts.h"

#include <gtest/gtest.h>

using Ombrix::RecordingPrompts;

TEST(RecordingPrompts, ScriptedAnswersAreTakenInOrderAndEveryPromptIsRecorded)
{
    RecordingPrompts prompts;
    prompts.answerYes();
    prompts.answerText("code");
    EXPECT_TRUE(prompts.askYesNo("T", "Q?"));
    EXPECT_EQ(prompts.askText("T", "Code:", "", true), std::optional<std::string>("code"));
    EXPECT_FALSE(prompts.askYesNo("T", "again?")) << "no scripted answer: No";
    EXPECT_FALSE(prompts.chooseFolder("F", "/start").has_value());
    ASSERT_EQ(prompts.count(), 4u);
    EXPECT_TRUE(prompts.prompts()[1].secret);
    EXPECT_EQ(prompts.prompts()[3].initial, "/start");
}
