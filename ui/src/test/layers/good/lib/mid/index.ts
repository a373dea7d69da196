import { low } from '../low';
import { inner } from './inner';

export const mid = low + inner;
