// The form with its dialogs answered and its error boxes recorded by the test.
#pragma once

#include <QImage>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/window/Form1.h"
#include "app/window/Image.h"
#include "app/window/Translation.h"
#include "tests/window/WindowFixtures.h"

namespace zv::test {

// The form with its dialogs answered and its error boxes recorded by the test.
struct TScriptedForm {
    // SettingsFile: the test's own settings file; none kept when empty.
    explicit TScriptedForm(const QString& SettingsFile = {}) : Form(nullptr, SettingsFile) {
        Form.RunDialog = [this](const TFileDialog& Dialog) -> std::optional<std::string> {
            Asked.push_back(&Dialog);
            if (Answers.empty()) return std::nullopt;
            std::optional<std::string> answer = Answers.front();
            Answers.pop_front();
            return answer;
        };
        Form.ShowError = [this](const std::string& Title, const std::string& Message) {
            Errors.push_back({Title, Message});
        };
        Form.AskQuestion = [this](const std::string& Title, const std::string& Question) {
            Questions.push_back({Title, Question});
            if (Replies.empty()) return true;
            const bool reply = Replies.front();
            Replies.pop_front();
            return reply;
        };
        Form.ShowAbout = [this](const std::string& Title, const std::string& Text) {
            Abouts.push_back({Title, Text});
        };
    }

    // The picture's graphic, the image on display.
    TGraphic* Shown() const { return Form.Image1->Picture().GetGraphic(); }
    // Image1 as the window shows it, and where its top-left pixel lies in the window's grab.
    QImage Grab() {
        Form.show();
        return Form.grab().toImage();
    }
    QPoint ImageOrigin() const { return Form.Image1->mapTo(&Form, QPoint(0, 0)); }
    // The first pixel of the grabbed window where Image1 does not show the palette file's colour of
    // Index(x, y); empty when all do.
    template <typename IndexOf>
    std::string WrongPixel(int Width, int Height, IndexOf Index) {
        const QImage shown = Grab();
        return FirstWrongPixel(shown, ImageOrigin(), Width, Height, Index);
    }

    struct TError {
        std::string Title, Message;
    };
    TForm1 Form;
    std::deque<std::optional<std::string>> Answers;  // nullopt: the user cancels
    std::vector<const TFileDialog*> Asked;
    std::vector<TError> Errors;
    std::deque<bool> Replies;  // to the questions asked; yes when none is left
    std::vector<TError> Questions;
    std::vector<TError> Abouts;
};

// The window's language for one test; Japanese again afterwards.
struct TScopedWindowLanguage {
    explicit TScopedWindowLanguage(TLanguage Language) { SetWindowLanguage(Language); }
    ~TScopedWindowLanguage() { SetWindowLanguage(TLanguage::Japanese); }
};

}  // namespace zv::test
