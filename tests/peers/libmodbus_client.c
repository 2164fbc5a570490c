/* A libmodbus RTU client for the interoperability tests of `brevio serve`.
 *
 * Usage: libmodbus_client DEVICE SLAVE_ID
 * Opens DEVICE at 19200 8N1 and runs the functions libmodbus speaks (1 to 6, 15, 16, 17, 22, 23) against a
 * simulator started with --init pattern (register i holds i, bit i holds i mod 2), checking each value and
 * reading back what it wrote. Prints "ok" and exits 0 when all matched; prints the first mismatch and exits 1.
 */
#include <errno.h>
#include <modbus.h>
#include <stdio.h>
#include <stdlib.h>

/* Global so that fail and check can close the connection before they exit. */
static modbus_t* ctx;

/* Reports libmodbus's text for the current errno and ends with status 1. */
static void fail(const char* what)
{
    fprintf(stderr, "%s: %s\n", what, modbus_strerror(errno));
    modbus_close(ctx);
    modbus_free(ctx);
    exit(1);
}

/* Index is the Modbus address of the item, so a mismatch names the coil or register that was
   wrong. */
static void check(int ok, const char* what, int index, int got, int wanted)
{
    if (ok)
        return;
    fprintf(stderr, "%s: item %d is %d, expected %d\n", what, index, got, wanted);
    modbus_close(ctx);
    modbus_free(ctx);
    exit(1);
}

int main(int argc, char** argv)
{
    /* Status 2 for wrong usage, kept apart from 1 for a failed check. */
    if (argc != 3) {
        fprintf(stderr, "usage: libmodbus_client DEVICE SLAVE_ID\n");
        return 2;
    }
    ctx = modbus_new_rtu(argv[1], 19200, 'N', 8, 1);
    if (ctx == NULL) {
        fprintf(stderr, "modbus_new_rtu failed\n");
        return 1;
    }
    modbus_set_slave(ctx, atoi(argv[2]));
    /* Two seconds for each reply. */
    modbus_set_response_timeout(ctx, 2, 0);
    if (modbus_connect(ctx) == -1)
        fail("connect");

    /* Sized for the largest counts one request may carry: 2000 bits and 125 registers. */
    uint8_t bits[2000];
    uint16_t regs[125];
    int i;

    if (modbus_read_bits(ctx, 100, 10, bits) != 10)
        fail("read coils");
    for (i = 0; i < 10; ++i)
        check(bits[i] == (100 + i) % 2, "read coils", 100 + i, bits[i], (100 + i) % 2);
    /* 65531 plus 5 items ends at 65535, the last address, so the simulator's handling of the top
       of the address space is tested. */
    if (modbus_read_input_bits(ctx, 65531, 5, bits) != 5)
        fail("read discrete inputs");
    for (i = 0; i < 5; ++i)
        check(bits[i] == (65531 + i) % 2, "read discrete inputs", 65531 + i, bits[i], (65531 + i) % 2);
    /* 125 registers is the most a single read of holding registers may ask for. */
    if (modbus_read_registers(ctx, 300, 125, regs) != 125)
        fail("read holding registers");
    for (i = 0; i < 125; ++i)
        check(regs[i] == 300 + i, "read holding registers", 300 + i, regs[i], 300 + i);
    if (modbus_read_input_registers(ctx, 65530, 6, regs) != 6)
        fail("read input registers");
    for (i = 0; i < 6; ++i)
        check(regs[i] == 65530 + i, "read input registers", 65530 + i, regs[i], 65530 + i);

    const uint8_t coils[7] = {1, 1, 0, 1, 0, 0, 1};
    /* 0 and 65535 are the lowest and highest values a register can hold. */
    const uint16_t values[3] = {7, 0, 65535};
    if (modbus_write_bit(ctx, 200, 1) != 1)
        fail("write single coil");
    if (modbus_write_register(ctx, 201, 0xBEEF) != 1)
        fail("write single register");
    if (modbus_write_bits(ctx, 210, 7, coils) != 7)
        fail("write multiple coils");
    if (modbus_write_registers(ctx, 220, 3, values) != 3)
        fail("write multiple registers");

    /* Coils 199 and 201 are odd and hold 1 from the pattern, and 200 was just set, so all three
       read 1. */
    if (modbus_read_bits(ctx, 199, 3, bits) != 3)
        fail("read back single coil");
    for (i = 0; i < 3; ++i)
        check(bits[i] == 1, "read back single coil", 199 + i, bits[i], 1);
    if (modbus_read_bits(ctx, 210, 7, bits) != 7)
        fail("read back coils");
    for (i = 0; i < 7; ++i)
        check(bits[i] == coils[i], "read back coils", 210 + i, bits[i], coils[i]);
    if (modbus_read_registers(ctx, 201, 1, regs) != 1)
        fail("read back single register");
    check(regs[0] == 0xBEEF, "read back single register", 201, regs[0], 0xBEEF);
    /* 219 and 223 lie on either side of the three written registers and must still hold their
       pattern values. */
    if (modbus_read_registers(ctx, 219, 5, regs) != 5)
        fail("read back registers");
    const uint16_t around[5] = {219, 7, 0, 65535, 223};
    for (i = 0; i < 5; ++i)
        check(regs[i] == around[i], "read back registers", 219 + i, regs[i], around[i]);

    /* Mask write (0x16), read/write multiple registers (0x17) and report server ID (0x11). */
    if (modbus_mask_write_register(ctx, 201, 0x00F2, 0x0025) == -1)
        fail("mask write register");
    /* Mask write sets (current AND 0x00F2) OR (0x0025 AND NOT 0x00F2): 0xBEEF AND 0x00F2 gives
       0x00E2, 0x0025 AND 0xFF0D gives 0x0005, and together they give 0x00E7. */
    if (modbus_read_registers(ctx, 201, 1, regs) != 1)
        fail("read back masked register");
    check(regs[0] == 0x00E7, "read back masked register", 201, regs[0], 0x00E7);
    const uint16_t pair[2] = {0x1111, 0x2222};
    /* The write to 230 and 231 is done before the read of 229 to 231, so the read sees the new
       values; 229 keeps its pattern value. */
    if (modbus_write_and_read_registers(ctx, 230, 2, pair, 229, 3, regs) != 3)
        fail("write and read registers");
    const uint16_t written[3] = {229, 0x1111, 0x2222};
    for (i = 0; i < 3; ++i)
        check(regs[i] == written[i], "write and read registers", 229 + i, regs[i], written[i]);
    uint8_t id[256];
    const int idSize = modbus_report_slave_id(ctx, sizeof id, id);
    /* Also rejects an empty reply, which would make the last-byte index below negative. */
    if (idSize < 1)
        fail("report server id");
    check(id[idSize - 1] == 0xFF, "report server id: run indicator", idSize - 1, id[idSize - 1], 0xFF);

    /* An address the simulator does not answer for stays silent. */
    modbus_set_slave(ctx, 99);
    /* Shortened to 0.2 seconds, because the silence expected here costs a full timeout. */
    modbus_set_response_timeout(ctx, 0, 200000);
    check(modbus_read_registers(ctx, 0, 1, regs) == -1, "unserved address answered", 99, 0, -1);

    modbus_close(ctx);
    modbus_free(ctx);
    puts("ok");
    return 0;
}
