/* A libmodbus RTU server for the interoperability tests.
 *
 * Usage: libmodbus_server DEVICE SLAVE_ID
 * Opens DEVICE at 19200 8N1, prints "ready" once it listens, and answers requests to SLAVE_ID from a map of
 * 100 coils, discrete inputs, holding and input registers until it is terminated or the line hangs up.
 * Discrete input i is on when i is a multiple of 3; holding register i holds i at the start; input register i
 * holds 1000 + i. */
#include <modbus.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DEVICE SLAVE_ID\n", argv[0]);
        return 2;
    }
    modbus_t* ctx = modbus_new_rtu(argv[1], 19200, 'N', 8, 1);
    modbus_mapping_t* map = modbus_mapping_new(100, 100, 100, 100);
    if (ctx == NULL || map == NULL) {
        fprintf(stderr, "libmodbus_server: %s\n", modbus_strerror(errno));
        return 1;
    }
    for (int i = 0; i < 100; ++i) {
        map->tab_input_bits[i] = i % 3 == 0;
        map->tab_registers[i] = (uint16_t)i;
        map->tab_input_registers[i] = (uint16_t)(1000 + i);
    }
    modbus_set_slave(ctx, atoi(argv[2]));
    if (modbus_connect(ctx) == -1) {
        fprintf(stderr, "libmodbus_server: cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int rc = modbus_receive(ctx, query);
        if (rc > 0) {
            modbus_reply(ctx, query, rc, map);
        } else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA && errno != EMBMDATA) {
            /* The line hung up or failed: stop rather than spin on the error. */
            break;
        }
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}
