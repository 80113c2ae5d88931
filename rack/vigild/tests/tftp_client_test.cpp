// TFTP packets as bytes on a loopback socket, and the failure records.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "rack/lib/shared_areas.h"
#include "rack/vigild/tftp_client.h"

namespace {

// Sends TFTP packets from a client socket to a second UDP socket on loopback and compares the raw
// bytes that arrive. SetUp makes both sockets and points status_memory at a zeroed local record,
// so the failure functions write where the tests can look. The tests send to the address in server
// and read back through received(). TearDown clears status_memory because the record dies with the
// fixture.
class TftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_fd = socket(AF_INET, SOCK_DGRAM, 0);
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(server_fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
        // The bind asked for port 0, so the kernel chose a free port; it is read back into server,
        // which the tests use as the destination.
        socklen_t length = sizeof server;
        getsockname(server_fd, reinterpret_cast<sockaddr*>(&server), &length);
        client = tftp_open();
        ASSERT_GE(client, 0);
        status = sysstat{};
        status_memory = &status;
    }
    void TearDown() override {
        close(server_fd);
        // transfer_abort sets client to -1 after closing it, and that must not be closed a second
        // time.
        if (client >= 0)
            tftp_close(client);
        status_memory = nullptr;
    }
    // The next datagram the server got.
    std::string received() {
        // A packet that was never sent ends in a readable mismatch after five seconds instead of a
        // test that hangs.
        pollfd ready = {server_fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1)
            return "(nothing)";
        char buffer[600];
        ssize_t got = recv(server_fd, buffer, sizeof buffer, 0);
        return std::string(buffer, got > 0 ? (size_t)got : 0);
    }

    int server_fd = -1;
    sockaddr_in server{};
    int client = -1;
    sysstat status;
};

TEST_F(TftpTest, PacketsAreTheBytesOfTheProtocol) {
    uint8_t buffer[TFTP_PACKET_SIZE];
    ASSERT_EQ(tftp_request(client, &server, buffer, sizeof buffer, "update.ztk", TFTP_RRQ, TFTP_MODE_OCTET), 0);
    std::string request = received();
    EXPECT_EQ(request.size(), 19u);
    // The literal holds zero bytes, so its length is passed; without it the string would end at
    // the first one.
    EXPECT_EQ(request, std::string("\0\1update.ztk\0octet\0", 19));
    ASSERT_EQ(tftp_request(client, &server, buffer, sizeof buffer, "c", TFTP_WRQ, TFTP_MODE_NETASCII), 0);
    EXPECT_EQ(received(), std::string("\0\2c\0netascii\0", 13));
    // 258 is 0x0102: two different bytes show that the block number goes out high byte first.
    ASSERT_EQ(tftp_ack(client, &server, 258), 0);
    EXPECT_EQ(received(), std::string("\0\4\1\2", 4));
    ASSERT_EQ(tftp_data(client, &server, "", 0, 3), 0);
    EXPECT_EQ(received(), std::string("\0\3\0\3", 4));
    std::string full(512, 'x');
    ASSERT_EQ(tftp_data(client, &server, full.data(), full.size(), 65535), 0);
    EXPECT_EQ(received(), std::string("\0\3\377\377", 4) + full);
}

TEST_F(TftpTest, RequestsThatCannotBeFormedAreNotSent) {
    uint8_t buffer[TFTP_PACKET_SIZE];
    EXPECT_EQ(tftp_request(client, &server, buffer, sizeof buffer, "f", 3, TFTP_MODE_OCTET), -1);
    EXPECT_EQ(tftp_request(client, &server, buffer, sizeof buffer, "f", TFTP_RRQ, 2), -1);
    // 2 + 10 + 1 + 5 + 1 = 19 bytes: fits exactly, one byte less does not.
    EXPECT_EQ(tftp_request(client, &server, buffer, 18, "update.ztk", TFTP_RRQ, TFTP_MODE_OCTET), -1);
    EXPECT_EQ(tftp_request(client, &server, buffer, 19, "update.ztk", TFTP_RRQ, TFTP_MODE_OCTET), 0);
    // The refused calls left nothing in the queue: the first datagram to arrive is the 19-byte
    // one.
    EXPECT_EQ(received().size(), 19u);
    std::string big(513, 'x');
    EXPECT_EQ(tftp_data(client, &server, big.data(), big.size(), 1), -1);
}

TEST_F(TftpTest, AFailureClosesTheSocketAndMarksTheRecord) {
    status.config_transfer.state = TRANSFER_GET_RUNNING;
    ASSERT_EQ(transfer_abort(&client, &status.config_transfer, TRANSFER_ERROR_TIMEOUT), 0);
    EXPECT_EQ(client, -1);
    EXPECT_EQ(status.config_transfer.state, TRANSFER_FAILED);
    EXPECT_EQ(status.config_transfer.error, TRANSFER_ERROR_TIMEOUT);

    int update_socket = tftp_open();
    status.update_transfer.state = TRANSFER_GET_RUNNING;
    // An error already in the record must survive update_fail, which changes only the state here.
    status.update_transfer.error = 2;
    ASSERT_EQ(update_fail(update_socket), 0);
    EXPECT_EQ(status.update_transfer.state, TRANSFER_FAILED);
    EXPECT_EQ(status.update_transfer.error, 2);
    EXPECT_EQ(fcntl(update_socket, F_GETFD), -1);
}

TEST_F(TftpTest, APortWithoutListenerIsReportedAsRefused) {
    // Binding and closing a socket yields a port number on which nobody listens.
    int closed = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in nobody{};
    nobody.sin_family = AF_INET;
    nobody.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(closed, reinterpret_cast<sockaddr*>(&nobody), sizeof nobody);
    socklen_t length = sizeof nobody;
    getsockname(closed, reinterpret_cast<sockaddr*>(&nobody), &length);
    close(closed);
    // The send itself succeeds; the refusal comes back afterwards as a pending socket error, which
    // wakes poll and is returned by recvfrom.
    ASSERT_EQ(tftp_ack(client, &nobody, 1), 0);
    pollfd ready = {client, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    char buffer[16];
    EXPECT_EQ(recvfrom(client, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

}  // namespace
