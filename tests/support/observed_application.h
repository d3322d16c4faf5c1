// An application that lets a test look at the window while the job works:
// `beforeSource` runs on the job's own thread before each source is bound.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "spreadsheet.h"

namespace velumar::testing {

class ObservedApp : public sheets::Application {
 public:
  ObservedApp(std::unique_ptr<sheets::Application> inner, std::function<void()> beforeSource)
      : inner_(std::move(inner)), beforeSource_(std::move(beforeSource)) {}
  void setDisplayAlerts(bool on) override { inner_->setDisplayAlerts(on); }
  std::unique_ptr<sheets::Workbooks> workbooks() override { return inner_->workbooks(); }
  std::shared_ptr<sheets::Workbook> bind(const std::string& path) override {
    beforeSource_();
    return inner_->bind(path);
  }
  void quit() override { inner_->quit(); }

 private:
  std::unique_ptr<sheets::Application> inner_;
  std::function<void()> beforeSource_;
};

}  // namespace velumar::testing
