import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { NO_QUEUE_NAMES, type QueueNames } from '../format';

/** The client's queue names for every page that names a game. */
export const QueueNamesContext = createContext<QueueNames>(NO_QUEUE_NAMES);

export const useQueueNames = (): QueueNames => useContext(QueueNamesContext);
