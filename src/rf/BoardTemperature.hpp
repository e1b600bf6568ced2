#pragma once
// The board temperature input: 424 mV at 0 deg C, 6.25 mV per deg C.

class BoardTemperature {
public:
    // deg C; the conversion errors of unreadable files are passed on.
    float ReadBoardTemperature();
};
