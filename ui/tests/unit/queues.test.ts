import { describe, expect, it } from 'vitest';
import { QueueNamesModel, readQueueNames } from '../../src/models/queues';
import { Store } from '../../src/models/store';
import { deferred, flush } from './helpers';

class Connection extends Store<{ connStatus: 'connected' | 'disconnected' }> {
  constructor() {
    super({ connStatus: 'disconnected' });
  }
  to(connStatus: 'connected' | 'disconnected') {
    this.set({ connStatus });
  }
}

describe('readQueueNames', () => {
  it('keeps [id, name] pairs with an integer id and a name; skips the rest', () => {
    const names = readQueueNames({
      queues: [[490, '快速匹配', 'CLASSIC'], [1750, '斗魂竞技场 三人组'], [2000, ''], ['450', '极地大乱斗'], [1.5, 'x'], null, 'q', [480]],
    });
    expect([...names]).toEqual([
      [490, '快速匹配'],
      [1750, '斗魂竞技场 三人组'],
    ]);
    for (const reply of [null, {}, { queues: {} }, [[490, 'x']], 'queues']) expect(readQueueNames(reply).size).toBe(0);
  });
});

describe('QueueNamesModel', () => {
  it('asks each time the client connects, and keeps what it knows when an answer names nothing', async () => {
    const asked: unknown[] = [];
    const answers: Array<() => Promise<unknown>> = [
      () => Promise.resolve({ queues: [[490, '快速匹配', 'CLASSIC']] }),
      () => Promise.resolve({ queues: [] }),
      () => Promise.reject(new Error('断开')),
    ];
    const model = new QueueNamesModel(() => {
      asked.push(1);
      return answers.shift()!();
    });
    const connection = new Connection();
    model.follow(connection);
    await flush();
    expect(asked).toHaveLength(0);

    connection.to('connected');
    connection.to('connected');
    await flush();
    expect(asked).toHaveLength(1);
    expect(model.state.names.get(490)).toBe('快速匹配');

    // Reconnected to a client without a table, then a failed call: the names stay.
    for (let i = 0; i < 2; i++) {
      connection.to('disconnected');
      connection.to('connected');
      await flush();
    }
    expect(asked).toHaveLength(3);
    expect(model.state.names.get(490)).toBe('快速匹配');

    model.dispose();
    connection.to('disconnected');
    connection.to('connected');
    await flush();
    expect(asked).toHaveLength(3);
  });

  it('asks at once when the client is already connected, and once while an answer is on its way', async () => {
    const answer = deferred<unknown>();
    let asked = 0;
    const model = new QueueNamesModel(() => {
      asked++;
      return answer.promise;
    });
    const connection = new Connection();
    connection.to('connected');
    model.follow(connection);
    void model.refresh();
    expect(asked).toBe(1);
    answer.resolve({ queues: [[2400, '海克斯大乱斗', 'KIWI']] });
    await flush();
    expect(model.state.names.get(2400)).toBe('海克斯大乱斗');
  });
});
