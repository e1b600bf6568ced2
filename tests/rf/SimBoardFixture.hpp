/*
 * Gives each test its own temporary directory as ZR_SIM_ROOT, resets the simulated RF board
 * singleton and writes the board's settings and scene as JSON files below that root. Tests change
 * the board between reads by rewriting those files with settings() and scene().
 */
#pragma once
// A fresh simulated RF board below a temporary ZR_SIM_ROOT for each test.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FileUtil.hpp"
#include "hw/SimRfBoard.hpp"
#include "support/LogCapture.hpp"
#include "support/TestSupport.hpp"

class SimBoardTest : public ::testing::Test {
protected:
    SimBoardTest() : env_("ZR_SIM_ROOT", root_.path().c_str()) {}

    void SetUp() override {
        zr::hw::sim::RfBoard::instance().reset();
        settings({{"capture_time_us", 0}});
        zr::file::makeDirectories(sim("/data/var/quorv/log"));
    }

    // Replaces the whole settings file, so every call must repeat keys such as capture_time_us
    // that should stay set.
    void settings(const nlohmann::json& doc) {
        zr::test::writeFile(root_ / "sim/rf_settings.json", doc.dump());
    }
    void scene(const std::vector<nlohmann::json>& carriers) {
        nlohmann::json doc = nlohmann::json::object();
        doc["carriers"] = nlohmann::json::array();
        for (const auto& c : carriers) doc["carriers"].push_back(c);
        zr::test::writeFile(root_ / "sim/rf_scene.json", doc.dump());
    }
    static nlohmann::json carrier(double hz, double forward, double reflected) {
        return {{"frequency_hz", hz}, {"forward", forward}, {"reflected", reflected}};
    }
    // A system path below the simulation root.
    std::string sim(const std::string& systemPath) const { return root_.path() + systemPath; }

    zr::hw::sim::RfBoard& board() { return zr::hw::sim::RfBoard::instance(); }

    zr::test::LogCapture log_;
    zr::test::TempDir root_;
    // Declared after root_ so the temporary path already exists when the constructor sets the
    // variable.
    zr::test::ScopedEnv env_;
};
