// Register access of the LM75-type temperature sensors over the CPM's I2C.
#pragma once
#include <stdint.h>

constexpr uint8_t SENSOR_D31 = 0x90;
constexpr uint8_t SENSOR_DD27 = 0x92;
constexpr uint8_t LM75_TEMPERATURE = 0;
constexpr uint8_t LM75_THYST = 2;
constexpr uint8_t LM75_TOS = 3;

void sensor_set_pointer(uint8_t sensor, uint8_t reg);
void sensor_write(uint8_t sensor, uint8_t reg, uint8_t value);
// Reads the register's first byte into *value (0 without an answer); returns
// 1 when the sensor answered.
int sensor_read(uint8_t sensor, uint8_t reg, uint8_t* value);
